// Whole sessions against the real platform layer over a temporary served
// root: CONNECT, SETPATH, PUT and GET across many packets, listings, deletes,
// ABORT and DISCONNECT in the middle, and hostile names that try to leave
// the root.
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "served_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// The same value stands in ConnectAnswer as the four bytes after 0xCB, 00 00 00 64. Changing one
// without the other would make requests carry an id that CONNECT never granted.
constexpr uint32_t GrantedId = 100;

Bytes ConnectAnswer(uint16_t maxPacket) {
    // Both lengths are written out by hand: 15 fixed bytes and the 16 of the target make 31, the
    // packet's 0x1F, and 3 + 16 make 19, the 0x13 of the 0x4A header. The packet size goes high
    // byte first, so 16384 is 0x40 0x00 and 255 is 0x00 0xFF.
    Bytes answer = {0xA0, 0x00, 0x1F, 0x10, 0x00, uint8_t(maxPacket >> 8), uint8_t(maxPacket),
                    0xCB, 0x00, 0x00, 0x00, 0x64, 0x4A, 0x00, 0x13};
    answer.insert(answer.end(), FolderBrowsingTarget.begin(), FolderBrowsingTarget.end());
    return answer;
}

// Every request of a connected peer carries its Connection Id.
Packet Request(uint8_t opcode) {
    Packet packet(opcode);
    // Added before the packet is handed back, so it stands ahead of whatever headers the caller
    // chains on; OBEX wants the Connection Id first.
    packet.FourByte(0xCB, GrantedId);
    return packet;
}

Packet SetPath(uint8_t flags) {
    // The flags choose the move: 0x03 goes up one folder, 0x02 enters a folder that must already
    // exist, 0x00 creates it if it is missing.
    Packet packet = SetPathPacket(flags);
    packet.FourByte(0xCB, GrantedId);
    return packet;
}

// The document with each created="..." value replaced by "*": the creation
// time is the file system's own (birth or change time) and cannot be set.
std::string WithoutCreated(const Bytes& document) {
    const std::string key = "created=\"";
    const std::string text(document.begin(), document.end());
    std::string out;
    // Text before this position is already in out. It advances when a value is replaced, so a key
    // that fails the check below is copied unchanged with the next stretch.
    size_t copied = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t value = at + key.size();
        size_t end = text.find('"', value);
        // Accepts a value shaped like 20071120T143512Z: 16 characters, T at 8, Z at 15. Anything
        // else stays in the text and makes the caller's comparison fail. With no closing quote,
        // end is npos and the difference is not 16, so the indexing is never reached.
        if (end - value == 16 && text[value + 8] == 'T' && text[value + 15] == 'Z') {
            out.append(text, copied, value - copied);
            out += '*';
            copied = value + 16;
        }
    }
    out.append(text, copied);
    return out;
}

// 20 November 2007, 14:35:12 UTC as access and modification time.
void SetTimes(const fs::path& path) {
    std::tm calendar = {};
    calendar.tm_year = 2007 - 1900;
    calendar.tm_mon = 10;
    calendar.tm_mday = 20;
    calendar.tm_hour = 14;
    calendar.tm_min = 35;
    calendar.tm_sec = 12;
    // The first entry is the access time, the second the modification time. timegm reads the
    // calendar as UTC, so the result does not shift with the time zone of the machine; tm_mon
    // counts from 0, which makes 10 November.
    timespec times[2] = {{timegm(&calendar), 0}, {timegm(&calendar), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

const std::string Head =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
// Starts with a space because it is appended straight after the name or size attribute. The star
// is what WithoutCreated leaves behind, so this matches a listing only after that function has run
// over it.
const std::string Times = " created=\"*\" accessed=\"20071120T143512Z\" modified=\"20071120T143512Z\"";

// The parameter is the packet size offered in CONNECT. Each TEST_P runs once per size, so
// expectations are computed from session->maxPacket or GetParam() and not from one fixed size.
class ExchangeTest : public RealRootTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    // Stores data under name in packets as large as maxPacket allows, each
    // answered Continue, the last (End of Body) Success.
    void PutObject(std::u16string_view name, const Bytes& data) {
        // At 255 this leaves 244 data bytes, at 16384 it leaves 16373. The session must be
        // connected first, since maxPacket is what CONNECT agreed.
        const size_t room = session->maxPacket - 3 - 5 - 3;  // packet header, Connection Id, Body header
        ASSERT_TRUE(BytesEqual(Answer(ObexContinue),
                               Send(Request(0x02).Text(0x01, name).FourByte(0xC3, uint32_t(data.size())))));
        size_t at = 0;
        // Strictly greater, so data that is an exact multiple of room ends with a full last piece
        // and not an empty one. 40000 bytes at 255 make 163 full packets and a rest of 228; empty
        // data skips the loop and sends just an empty End of Body.
        for (; data.size() - at > room; at += room) {
            Bytes piece(data.begin() + long(at), data.begin() + long(at + room));
            Bytes packet = Request(0x02).Sized(0x48, piece);
            // Checks the arithmetic of room: a full piece must fill the packet to the byte.
            ASSERT_EQ(packet.size(), session->maxPacket);
            ASSERT_TRUE(BytesEqual(Answer(ObexContinue), Send(packet))) << at;
            ASSERT_EQ(session->transferState, PutWriting);
        }
        Bytes rest(data.begin() + long(at), data.end());
        ASSERT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x82).Sized(0x49, rest))));
        ASSERT_EQ(session->transferState, Idle);
    }

    // Fetches an object; the opening request carries its headers.
    Bytes GetObject(Packet opening) {
        Bytes first = Send(opening);
        EXPECT_EQ(first.size(), 8u);
        // The opening answer holds a Length header and no data: three packet bytes, 0xC3 and four
        // size bytes, as in 90 00 08 C3 00 00 9C 40 for 40000. Anything else returns an empty
        // object before the bytes below are indexed.
        if (first.size() != 8 || first[0] != ObexContinue || first[3] != 0xC3)
            return {};
        // The top byte is cast before the shift because a uint8_t promotes to int, where a set
        // high bit shifted by 24 would reach the sign. The lower bytes fit as they are.
        uint32_t size = uint32_t(first[4]) << 24 | first[5] << 16 | first[6] << 8 | first[7];
        Bytes object = Receive(size);
        EXPECT_TRUE(BytesEqual(EndAnswer, last));
        EXPECT_EQ(session->transferState, Idle);
        return object;
    }

    Bytes Listing(std::u16string_view name = {}) {
        // An empty name adds no Name header, which asks for the current folder instead of a named
        // one.
        Packet request = Request(0x83);
        if (!name.empty())
            request.Text(0x01, name);
        return GetObject(request.Sized(0x42, ListingType));
    }
};

TEST_P(ExchangeTest, WholeSession) {
    const uint16_t maxPacket = GetParam();
    EXPECT_TRUE(BytesEqual(ConnectAnswer(maxPacket), Send(ConnectPacket(maxPacket))));

    // Make \Docs\ and \Docs\Sub\, and come back to \Docs\.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPath(0x00).Text(0x01, u"Docs"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPath(0x00).Text(0x01, u"Sub"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPath(0x03))));
    EXPECT_EQ(Folder(), u"\\Docs\\");

    const Bytes data = Pattern(40000, 3);
    PutObject(u"report.bin", data);
    // Compared on disk before it is fetched, so a fault in storing shows apart from a fault in
    // sending.
    EXPECT_EQ(ReadFile(Root() / "Docs" / "report.bin"), data);
    EXPECT_EQ(GetObject(Request(0x83).Text(0x01, u"report.bin")), data);

    // Set after the GET and just before the listing: writing moves the modification time and
    // reading may move the access time, and either would spoil the fixed Times string.
    SetTimes(Root() / "Docs" / "report.bin");
    SetTimes(Root() / "Docs" / "Sub");
    std::string listing = WithoutCreated(Listing());
    const std::string file = "<file name=\"report.bin\" size=\"40000\"" + Times + "/>\n";
    const std::string folder = "<folder name=\"Sub\"" + Times + "/>\n";
    const std::string parent = "<parent-folder/>\n";
    const std::string tail = "</folder-listing>\n";
    // The entries come in the file system's order.
    EXPECT_TRUE(listing == Head + parent + file + folder + tail || listing == Head + parent + folder + file + tail)
        << listing;

    // Up to the root, whose listing has no parent line.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPath(0x03))));
    // Docs gets its times only now, because creating entries in it changed them and listing it may
    // have moved its access time.
    SetTimes(Root() / "Docs");
    EXPECT_EQ(WithoutCreated(Listing()), Head + "<folder name=\"Docs\"" + Times + "/>\n" + tail);

    // A folder with entries is kept; emptied, it goes.
    EXPECT_TRUE(BytesEqual(Answer(ObexPreconditionFailed), Send(Request(0x82).Text(0x01, u"Docs"))));
    // Entered with 0x02, which does not create: had the refused delete removed Docs after all,
    // this would fail instead of making it anew.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPath(0x02).Text(0x01, u"Docs"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x82).Text(0x01, u"report.bin"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x82).Text(0x01, u"Sub"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexNotFound), Send(Request(0x82).Text(0x01, u"Sub"))));
    // Names are looked up in the current folder, so the session has to leave Docs before it can
    // delete it by name.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPath(0x03))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x82).Text(0x01, u"Docs"))));
    EXPECT_TRUE(fs::is_empty(Root()));

    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x81))));
    // The granted 100 is given up; 0xFFFFFFFF stands for no connection.
    EXPECT_EQ(session->connectionId, 0xFFFFFFFFu);
}

TEST_P(ExchangeTest, NonAsciiNamesAndALongListing) {
    Connect(GetParam());
    // The first two need escaping in XML (&, <, >, "), the others take two and three bytes per
    // character in UTF-8.
    const std::u16string names[] = {u"Tom & Ann.txt", u"<quote\">", u"Grüße €", u"日本語.txt"};
    for (const std::u16string& name : names)
        PutObject(name, Pattern(name.size()));
    // Letter and digit together keep the 100 names distinct: i = 27 gives B1 and i = 99 gives V3.
    // The files are empty, as the names alone matter here.
    for (int i = 0; i < 100; ++i)
        PutObject(u"file number " + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26), {});

    // An XML parser reads every name back out of a document of many packets.
    Bytes document = Listing();
    std::set<std::string> read;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &read);
    // Expat takes a plain function pointer, so the lambda captures nothing and reaches the set
    // through the user data. The attributes alternate name and value and end with a null, hence
    // the test of attributes[0] before it is read.
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* element, const XML_Char** attributes) {
        if (std::string(element) == "file" && attributes[0] && std::string(attributes[0]) == "name")
            static_cast<std::set<std::string>*>(data)->insert(attributes[1]);
    });
    ASSERT_EQ(XML_Parse(parser, reinterpret_cast<const char*>(document.data()), int(document.size()), 1),
              XML_STATUS_OK);
    XML_ParserFree(parser);
    EXPECT_GT(document.size(), 20u * 255) << "many packets at the smallest size";
    // Four special names and 100 numbered ones. A set drops duplicates, so an entry listed twice
    // in place of another would leave the count short.
    EXPECT_EQ(read.size(), 104u);
    EXPECT_EQ(read.count("Tom & Ann.txt"), 1u);
    EXPECT_EQ(read.count("<quote\">"), 1u);
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    EXPECT_EQ(read.count("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"), 1u);
    EXPECT_EQ(read.count("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"), 1u);
    EXPECT_TRUE(fs::exists(Root() / "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"));
}

// A PUT cut by ABORT or DISCONNECT stores nothing: the name keeps what it
// held, and no temporary stays in the folder. A GET cut so starts afresh.
TEST_P(ExchangeTest, AbortAndDisconnectInTheMiddle) {
    Connect(GetParam());
    const size_t room = session->maxPacket - 11;
    // Length and seed both differ from the replacing data below, so neither a partial overwrite
    // nor a swap could pass for the old content.
    const Bytes old = Pattern(2 * room, 9);
    WriteFile(Root() / "a.bin", old);

    // ABORT after two Body packets that replace a.bin.
    const Bytes data = Pattern(2 * room + 50);
    ASSERT_EQ(Send(Request(0x02).Text(0x01, u"a.bin").Sized(0x48, Bytes(data.begin(), data.begin() + long(room))))[0],
              ObexContinue);
    ASSERT_EQ(Send(Request(0x02).Sized(0x48, Bytes(data.begin() + long(room), data.begin() + long(2 * room))))[0],
              ObexContinue);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0xFF))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(ReadFile(Root() / "a.bin"), old);
    EXPECT_EQ(Entries(), std::set<std::string>{"a.bin"});

    // ABORT after one piece of a GET; the next GET starts afresh.
    EXPECT_TRUE(BytesEqual(LengthAnswer(uint32_t(2 * room)), Send(Request(0x83).Text(0x01, u"a.bin"))));
    // One piece holds 249 or 16378 bytes of the 488 or 32746, so data is still unsent when ABORT
    // comes.
    EXPECT_EQ(Send(Request(0x83))[0], ObexContinue);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0xFF))));
    // A GET without headers finds nothing to continue and no Name kept from before.
    EXPECT_TRUE(BytesEqual(Answer(ObexNotFound), Send(Request(0x83))));
    EXPECT_EQ(GetObject(Request(0x83).Text(0x01, u"a.bin")), old);

    // DISCONNECT in the middle of a PUT in \Docs\: nothing stored, the
    // session is back at the root with no transfer.
    ASSERT_EQ(Send(SetPath(0x00).Text(0x01, u"Docs"))[0], ObexSuccess);
    ASSERT_EQ(Send(Request(0x02).Text(0x01, u"b.bin").Sized(0x48, Pattern(10)))[0], ObexContinue);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x81))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_EQ(Folder(), u"\\");
    EXPECT_EQ(Entries("Docs"), std::set<std::string>{});

    // DISCONNECT in the middle of a GET.
    Connect(GetParam());
    EXPECT_TRUE(BytesEqual(LengthAnswer(uint32_t(2 * room)), Send(Request(0x83).Text(0x01, u"a.bin"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Request(0x81))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
}

// The generator names each run by its size, as in WholeSession/255; such names must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(MaxPacket, ExchangeTest, ::testing::Values(255, 16384),
                         [](const ::testing::TestParamInfo<uint16_t>& info) { return std::to_string(info.param); });

class ExchangeRealTest : public RealRootTest {};

TEST_F(ExchangeRealTest, ListingOfAFileAndSetPathIntoAFile) {
    WriteFile(Root() / "a.txt", Pattern(3));
    Connect(255);
    // These packets carry no Connection Id, unlike those from Request, and are still answered by
    // what they ask for. Both refusals must leave the session idle and at the root.
    EXPECT_TRUE(BytesEqual(Answer(ObexInternalError),
                           Send(Packet(0x83).Text(0x01, u"a.txt").Sized(0x42, ListingType))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_TRUE(BytesEqual(Answer(ObexNotFound), Send(SetPathPacket(0x02).Text(0x01, u"a.txt"))));
    EXPECT_EQ(Folder(), u"\\");
}

// What lies outside the root: the outside folder with its one file, and
// nothing else beside the root.
std::set<std::string> OutsideTheRoot() {
    std::set<std::string> found;
    std::error_code error;
    const fs::path top = ServedRoot::Get().Top();
    for (auto it = fs::recursive_directory_iterator(top, error); it != fs::recursive_directory_iterator(); ++it) {
        fs::path relative = fs::relative(it->path(), top);
        // Changes under root are allowed, so that folder is neither recorded nor entered. Without
        // disable_recursion_pending the iterator would still descend into it on the next step.
        if (*relative.begin() == "root") {
            it.disable_recursion_pending();
            continue;
        }
        std::string entry = relative.string();
        // The content joins the path, giving entries such as outside/secret.txt=secret. A file
        // rewritten in place therefore changes the set just as a new or deleted one does.
        if (it->is_regular_file()) {
            std::optional<Bytes> content = ReadFile(it->path());
            entry += '=';
            entry.append(content->begin(), content->end());
        }
        found.insert(entry);
    }
    return found;
}

TEST_F(ExchangeRealTest, NoNameLeadsOutsideTheRoot) {
    const std::string outside = Outside().string();
    std::u16string absolute(outside.begin(), outside.end());  // /tmp/... is ASCII
    std::u16string hostAbsolute = absolute;
    std::replace(hostAbsolute.begin(), hostAbsolute.end(), u'/', u'\\');
    // The sv literals keep the embedded NULs; built from a plain pointer, those strings would stop
    // at the first one. The names starting with out go through the symbolic link made below, whose
    // target lies beside the root.
    const std::u16string names[] = {
        u"..",
        u"..\\outside",
        u"..\\outside\\secret.txt",
        u"\\..\\outside\\secret.txt",
        u"Docs\\..\\..\\outside\\secret.txt",
        u"../outside/secret.txt",
        u"/",
        u"\\",
        u"\\\\",
        u".",
        absolute,
        absolute + u"/secret.txt",
        hostAbsolute + u"\\secret.txt",
        u"out",
        u"out\\secret.txt",
        u"out\\new.txt",
        std::u16string(u"Docs\0..\\..\\outside\\secret.txt"sv),
        std::u16string(u"..\0"sv),
        std::u16string(u"\0..\\outside"sv),
    };
    // The word is in the file's content and in its name, so one text search below covers both a
    // leaked file and a leaked listing.
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};

    for (const std::u16string& name : names) {
        // Utf8 gets a pointer and so ends at a NUL; the unit count tells such names apart, with 3
        // units for the two dots and a NUL.
        SCOPED_TRACE(FakeOs::Utf8(name.c_str()) + " (" + std::to_string(name.size()) + " units)");
        ServedRoot::Get().Clear();
        fs::create_directory(Root() / "Docs");
        WriteFile(Outside() / "secret.txt", secret);
        fs::create_directory_symlink("../outside", Root() / "out");
        // Taken after the setup, which itself writes outside the root, so that later differences
        // come from the requests.
        const std::set<std::string> before = OutsideTheRoot();

        // Seven uses of a name: entering, entering with creation, a complete PUT, a PUT left open,
        // a delete, a file GET and a listing.
        const Bytes requests[] = {
            SetPathPacket(0x02).Text(0x01, name, false),
            SetPathPacket(0x00).Text(0x01, name, false),
            Packet(0x82).Text(0x01, name, false).Sized(0x49, Bytes{'x'}),
            Packet(0x02).Text(0x01, name, false).Sized(0x48, Bytes{'y'}),
            Packet(0x82).Text(0x01, name, false),
            Packet(0x83).Text(0x01, name, false),
            Packet(0x83).Text(0x01, name, false).Sized(0x42, ListingType),
        };
        for (const Bytes& request : requests) {
            // Every request starts at the root, whatever folder an earlier SETPATH reached. The
            // tree is rebuilt per name and not per request, so changes made inside the root carry
            // over.
            ObexSessionReset(session);
            Connect(16384);
            const Bytes& response = Send(request);
            SCOPED_TRACE(Hex(response));
            // rfind from position 0 is a test for a prefix: the current folder must still begin
            // with a backslash.
            EXPECT_EQ(Folder().rfind(u"\\", 0), 0u);
            // A GET may succeed on something inside the root; what counts is that nothing fetched
            // mentions the secret.
            if (request[0] == 0x83 && response[0] == ObexContinue) {
                uint32_t size = uint32_t(response[4]) << 24 | response[5] << 16 | response[6] << 8 | response[7];
                Bytes object = Receive(size);
                std::string text(object.begin(), object.end());
                EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            }
            // The non-final PUT may still be open here. Ending it before the comparison brings
            // whatever that does to the disk under the check.
            ObexEndTransfer(session);
            EXPECT_EQ(OutsideTheRoot(), before);
        }
    }
}

}  // namespace
