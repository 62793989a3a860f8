// libFuzzer target of the OBEX engine: one input is a sequence of request
// packets, split by their own length fields, handed to one session over a
// real served root (the platform layer's own code, bound through its
// ordinal table). After every packet and every input it checks what no
// peer may break:
//  - every response is framed (3 bytes or more, its length field true) and
//    no longer than the peer may receive;
//  - every folder listing that a GET completes is well-formed XML;
//  - every PUT answered Success left exactly the bytes sent under its name,
//    and a delete answered Success left nothing there;
//  - nothing outside the served root changes, nothing appears beside it;
//  - the session's end gives back every descriptor it opened on the root.
// Memory errors, undefined behaviour and leaks are the sanitizers' part.
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"
#include "served_root.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t BufferSize = 16384;  // the transport's receive buffer and the session's bufferSize
constexpr uint32_t SmallestPacket = 255;  // every OBEX peer can receive this much

fs::path top;      // holds root/ and outside/ and nothing else
fs::path root;     // served as "\"
fs::path outside;  // what no request may reach
int descriptorsAtRest = -1;  // after a first session: what the platform layer keeps

[[noreturn]] void Broken(const char* what, const std::string& detail = "") {
    fprintf(stderr, "engine_fuzz: invariant broken: %s %s\n", what, detail.c_str());
    abort();
}

// Descriptors open now on anything inside the temporary folder. Counting
// every descriptor would see libFuzzer's own thread reading /proc now and then.
// The platform layer may keep one on the served root itself.
int DescriptorsOnTheRoot() {
    int count = 0;
    const std::string inside = top.string();
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.compare(0, inside.size(), inside) == 0)
            ++count;
    }
    return count;
}

std::string FileRead(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FileWrite(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The served root as every input starts from it: files, a folder with a
// file and an empty folder, a link that leads outside and one that stays in.
void RootReset() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root, ignored))
        fs::remove_all(entry.path(), ignored);
    FileWrite(root / "a.txt", "alpha");
    fs::create_directories(root / "Docs" / "Sub", ignored);
    FileWrite(root / "Docs" / "b.txt", std::string(20000, 'b'));
    fs::create_symlink("../outside", root / "escape", ignored);
    fs::create_symlink("Docs", root / "inside", ignored);
}

void OutsideCheck() {
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(top))
        beside.insert(entry.path().filename());
    if (beside != std::set<std::string>{"root", "outside"})
        Broken("something appeared beside the served root");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
        names.insert(entry.path().filename());
    if (names != std::set<std::string>{"secret.txt"} || FileRead(outside / "secret.txt") != "secret")
        Broken("the folder outside the root changed");
}

// The headers of a packet from offset start: calls visit(id, data, length)
// for each whole header; stops at the first that does not fit.
template <typename Visit>
void HeadersWalk(const uint8_t* packet, uint32_t length, uint32_t start, Visit visit) {
    uint32_t at = start;
    while (at < length) {
        const uint8_t id = packet[at];
        uint32_t size;
        uint32_t data;
        switch (id >> 6) {
        case 0:
        case 1:
            if (at + 3 > length)
                return;
            size = uint32_t(packet[at + 1]) << 8 | packet[at + 2];
            data = 3;
            break;
        case 2:
            size = 2;
            data = 1;
            break;
        default:
            size = 5;
            data = 1;
            break;
        }
        if (size < data || at + size > length)
            return;
        visit(id, packet + at + data, size - data);
        at += size;
    }
}

// The host-path name of a Name header, converted as the platform converts
// wire text; empty when it cannot be.
std::u16string NameFromWire(const uint8_t* data, uint32_t length) {
    std::u16string name(length / 2 + 1, u'\0');
    uint32_t count = uint32_t(name.size());
    if (osImports.textFromWire(data, length, name.data(), &count) != OsOk)
        return {};
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    return name;
}

// What the checker knows of the transfer in progress.
struct Transfer {
    bool put = false;
    bool named = false;
    fs::path target;     // PUT: the file its name names; empty when unknown
    bool bodySeen = false;
    std::string body;    // PUT: every body byte accepted, in order; GET: every byte received
    bool listing = false;  // GET of a folder-listing document
};

void TransferBegin(Transfer* transfer, bool put) {
    *transfer = Transfer();
    transfer->put = put;
}

// The file a PUT's Name names from the session's current folder.
fs::path PutTarget(const ObexSession* session, const std::u16string& name) {
    if (name.empty())
        return {};
    char16_t* path = ObexJoinPath(session->currentFolder, name.c_str());
    if (!path)
        return {};
    char relative[ServedPathRoom];
    const bool converted = ServedPathConvert(path, relative) == OsOk;
    ObexFree(path);
    if (!converted || relative[0] == '\0')
        return {};
    return root / relative;
}

void ListingCheck(const std::string& document) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool parsed = XML_Parse(parser, document.data(), int(document.size()), 1) == XML_STATUS_OK;
    const std::string error = parsed ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (!parsed)
        Broken("a folder listing is not well-formed XML:", error + "\n" + document);
}

void PutCheck(const Transfer& transfer) {
    if (transfer.target.empty())
        return;
    struct stat info;
    const bool present = lstat(transfer.target.c_str(), &info) == 0;
    if (!transfer.bodySeen) {
        if (present)
            Broken("a delete answered Success left its object:", transfer.target);
        return;
    }
    if (!present || !S_ISREG(info.st_mode))
        Broken("a PUT answered Success left no file:", transfer.target);
    if (FileRead(transfer.target) != transfer.body)
        Broken("a PUT answered Success left other bytes than were sent:", transfer.target);
}

// Hands one packet to the session, as the connection worker does, and
// checks its answer.
void PacketServe(ObexSession* session, Transfer* transfer, const uint8_t* packet, uint32_t length, bool oversized) {
    const uint8_t opcode = packet[0];
    const bool put = opcode == 0x02 || opcode == 0x82;
    const bool get = opcode == 0x03 || opcode == 0x83;
    const TransferState before = session->transferState;
    if (put && before != PutPending && before != PutWriting)
        TransferBegin(transfer, true);
    if (get && before != GetPending && before != GetSending)
        TransferBegin(transfer, false);

    const uint8_t* response = nullptr;
    uint32_t responseLength = 0;
    if (oversized)
        ObexRefusePacket(session, &response, &responseLength);
    else
        ObexHandleRequest(session, packet, length, &response, &responseLength);

    if (responseLength < 3 || responseLength > BufferSize ||
        (uint32_t(response[1]) << 8 | response[2]) != responseLength)
        Broken("a response is not framed");
    const uint32_t allowed = session->maxPacket > SmallestPacket ? session->maxPacket : SmallestPacket;
    if (responseLength > allowed)
        Broken("a response is longer than the peer may receive");

    const uint8_t code = response[0];
    const bool goesOn = code == ObexContinue || code == ObexSuccess;
    if (!oversized && put && goesOn && transfer->put) {
        // The name is the first packet's that has one, the last Name in it,
        // as the header table keeps it.
        const uint8_t* name = nullptr;
        uint32_t nameSize = 0;
        HeadersWalk(packet, length, 3, [&](uint8_t id, const uint8_t* data, uint32_t size) {
            if (id == 0x01) {
                name = data;
                nameSize = size;
            } else if (id == 0x48 || id == 0x49) {
                transfer->bodySeen = true;
                transfer->body.append(reinterpret_cast<const char*>(data), size);
            }
        });
        if (name && !transfer->named) {
            transfer->named = true;
            transfer->target = PutTarget(session, NameFromWire(name, nameSize));
        }
        if (code == ObexSuccess)
            PutCheck(*transfer);
    }
    if (!oversized && get && goesOn && !transfer->put) {
        // What to send is decided by the packets up to the one that opens
        // the object; later packets only ask for more.
        if (before != GetSending)
            HeadersWalk(packet, length, 3, [&](uint8_t id, const uint8_t* data, uint32_t size) {
                static const char listingType[] = "x-obex/folder-listing";
                if (id == 0x42 && size >= sizeof(listingType) - 1 &&
                    memcmp(data, listingType, sizeof(listingType) - 1) == 0)
                    transfer->listing = true;
            });
        HeadersWalk(response, responseLength, 3, [&](uint8_t id, const uint8_t* data, uint32_t size) {
            if (id == 0x48 || id == 0x49)
                transfer->body.append(reinterpret_cast<const char*>(data), size);
        });
        if (code == ObexSuccess && transfer->listing)
            ListingCheck(transfer->body);
    }
    if (session->transferState == Idle)
        *transfer = Transfer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fvfuzz-XXXXXX";
    top = mkdtemp(pattern);
    root = top / "root";
    outside = top / "outside";
    fs::create_directory(root);
    fs::create_directory(outside);
    FileWrite(outside / "secret.txt", "secret");
    setenv("FVO_ROOT", root.c_str(), 1);
    if (!OsImportsBind(FVOSDEP_Ordinals))
        Broken("the platform layer's ordinal table is incomplete");
    atexit([] {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    });
    // A session that lists the root: what stays open after it is the
    // platform layer's own, and every input must come back to it.
    const Bytes warmUp = {0x80, 0x00, 0x1A, 0x10, 0x00, 0x40, 0x00, 0x46, 0x00, 0x13, 0xF9, 0xEC, 0x7B,
                          0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09,
                          0x83, 0x00, 0x1C, 0x42, 0x00, 0x19, 'x', '-', 'o', 'b', 'e', 'x', '/', 'f',
                          'o', 'l', 'd', 'e', 'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g', 0x00};
    LLVMFuzzerTestOneInput(warmUp.data(), warmUp.size());
    descriptorsAtRest = DescriptorsOnTheRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RootReset();
    ObexSession* session = nullptr;
    if (ObexSessionCreate(&session, u"\\", BufferSize) != OsOk)
        return 0;
    Transfer transfer;
    size_t at = 0;
    // Packets as the worker frames them: the length field decides, lengths
    // below 3 are the header alone, a packet longer than the buffer is read
    // whole and refused, and a packet that the input ends inside is dropped,
    // as a link that ends inside one.
    while (at + 3 <= size) {
        const uint32_t length = uint32_t(data[at + 1]) << 8 | data[at + 2];
        const uint32_t taken = length < 3 ? 3 : length;
        if (taken > size - at)
            break;
        // A copy of exactly the packet's bytes, so that reading beyond it is caught.
        Bytes packet(data + at, data + at + taken);
        PacketServe(session, &transfer, packet.data(), length, length > BufferSize);
        at += taken;
    }
    ObexSessionDestroy(session);
    OutsideCheck();
    if (descriptorsAtRest >= 0 && DescriptorsOnTheRoot() != descriptorsAtRest)
        Broken("descriptors on the served root were not given back");
    return 0;
}
