// GET: sending a file or a folder-listing document across many packets.
//
// Call order per packet: ObexGet -> (ObexGetOpen on the first final packet |
// ObexGetSend on every later one). The opening answer carries only a Length
// (none for an object of 4 GiB or more, which its 32 bits cannot hold);
// each data answer one Body filled up to maxPacket; after the last byte one
// more exchange answers Success with an empty End of Body. File data is read
// straight into the response buffer, never copied a second time. Each step
// gives the answer that ObexTransferAnswer sends.
#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

namespace {

constexpr uint8_t finalBit = 0x80;
constexpr uint32_t lengthHeaderSize = 5;  // id and a four-byte value
constexpr uint32_t headerPrefix = 3;      // id and a two-byte length

// The listing Type: the text with its NUL, 22 bytes.
constexpr uint8_t listingType[] = "x-obex/folder-listing";
static_assert(sizeof(listingType) == 22, "listing type carries its NUL");

uint8_t GetOpenResponse(OsStatus status) {
    return status == OsNotFound ? ObexNotFound : ObexUnauthorized;
}

// Opens the file for reading only (a read-only file is served too) and
// measures it; on failure the answer for the status.
ObexRefusal GetOpenFile(ObexSession* session, const char16_t* path) {
    OsFile* file = nullptr;
    OsStatus status = osImports.fileOpen(nullptr, path, OpenReadOnly, &file);
    if (status != OsOk)
        return GetOpenResponse(status);
    session->objectHandle = file;  // closed by the transfer's end on any failure below

    uint64_t size = 0;
    status = osImports.fileSize64(file, &size);
    if (status != OsOk)
        return GetOpenResponse(status);
    session->objectSize = size;
    return ObexAccepted;
}

uint8_t GetAnswer(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexRefusal refused = ObexRequestCheck(session, 3, packet, length))
        return refused;
    bool isFinal = (packet[0] & finalBit) != 0;

    switch (session->transferState) {
    case Idle:
        ObexResetTransfer(session, GetPending);
        break;
    case GetPending:
        break;
    case GetSending:
        if (!isFinal)
            return ObexBadRequest;
        return ObexGetSend(session);
    case PutPending:
    case PutWriting:
        return ObexBadRequest;
    }

    if (!session->objectName)
        if (ObexRefusal refused = ObexTakeName(session, &session->objectName))
            return refused;
    if (ObexHasHeader(session, HdrType) &&
        ObexHeaderEquals(session, HdrType, listingType, sizeof(listingType)))
        session->transferKind = Listing;

    if (isFinal)
        if (ObexRefusal refused = ObexGetOpen(session))
            return refused;
    return ObexContinue;
}

}  // namespace

void ObexGet(ObexSession* session, const uint8_t* packet, uint32_t length) {
    ObexTransferAnswer(session, GetAnswer(session, packet, length));
}

ObexRefusal ObexGetOpen(ObexSession* session) {
    if (!session->objectName && session->transferKind == File)
        return ObexNotFound;

    // Without a name this is the current folder itself: a listing of it.
    char16_t* path = ObexJoinPath(session->currentFolder, session->objectName);
    ObexRefusal refused = ObexAccepted;
    if (!path)
        refused = ObexInternalError;
    else if (ObexSpaceLeft(session) < lengthHeaderSize)
        refused = ObexBadRequest;  // no CONNECT yet: maxPacket is 0
    else if (session->transferKind == Listing && ObexBuildListing(session, path) != OsOk)
        refused = ObexInternalError;
    else if (session->transferKind == File)
        refused = GetOpenFile(session, path);
    ObexFree(path);
    if (refused)
        return refused;

    session->transferState = GetSending;
    session->transferred = 0;
    // The Length header holds 32 bits; a larger file is sent without one.
    if (session->objectSize <= UINT32_MAX)
        ObexAddUint32(session, HdrLength, static_cast<uint32_t>(session->objectSize));
    return ObexAccepted;
}

uint8_t ObexGetSend(ObexSession* session) {
    uint32_t space = ObexSpaceLeft(session);
    if (space < headerPrefix)
        return ObexBadRequest;

    uint64_t left = session->objectSize - session->transferred;
    uint32_t n = left < space - headerPrefix ? static_cast<uint32_t>(left) : space - headerPrefix;
    if (n == 0) {
        ObexAddBytes(session, HdrEndOfBody, nullptr, 0);
        return ObexSuccess;
    }

    if (session->transferKind == Listing) {
        const uint8_t* document = static_cast<const uint8_t*>(session->objectHandle);
        ObexAddBytes(session, HdrBody, document + session->transferred, n);
    } else {
        uint8_t* area = ObexBodyArea(session);
        uint32_t count = 0;
        OsFile* file = static_cast<OsFile*>(session->objectHandle);
        // A file that shrank since it was measured falls short here.
        if (osImports.fileRead(file, area, n, &count) != OsOk || count != n)
            return ObexInternalError;
        ObexCommitBody(session, HdrBody, area, count);
    }
    session->transferred += n;
    return ObexContinue;
}
