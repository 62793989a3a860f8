// GET: sending a file or a folder-listing document across many packets.
//
// Call order per packet: ObexGet -> (ObexGetOpen on the first final packet |
// ObexGetSend on every later one). The opening answer carries only a Length;
// each data answer one Body filled up to maxPacket; after the last byte one
// more exchange answers Success with an empty End of Body. File data is read
// straight into the response buffer, never copied a second time.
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

// Opens the file and measures it; on failure the answer for the status.
uint8_t GetOpenFile(ObexSession* session, const char16_t* path) {
    OsFile* file = nullptr;
    OsStatus status = osImports.fileOpen(nullptr, path, OpenRead, &file);
    if (status != OsOk)
        return GetOpenResponse(status);
    session->objectHandle = file;  // closed by the transfer's end on any failure below

    uint32_t size = 0;
    status = osImports.fileSize(file, &size);
    if (status != OsOk)
        return GetOpenResponse(status);
    session->objectSize = size;
    return ObexSuccess;
}

}  // namespace

void ObexGet(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexParseHeaders(session, 3, packet, length) != OsOk || ObexCheckConnectionId(session) != OsOk) {
        ObexEndTransfer(session);
        return;
    }
    bool isFinal = (packet[0] & finalBit) != 0;

    switch (session->transferState) {
    case Idle:
        ObexResetTransfer(session, GetPending);
        break;
    case GetPending:
        break;
    case GetSending:
        if (isFinal) {
            ObexGetSend(session);
        } else {
            ObexEndTransfer(session);
            ObexSetResponse(session, ObexBadRequest);
        }
        return;
    case PutPending:
    case PutWriting:
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexBadRequest);
        return;
    }

    if (!session->objectName && ObexTakeName(session, &session->objectName) != OsOk) {
        ObexEndTransfer(session);
        return;
    }
    if (ObexHasHeader(session, HdrType) &&
        ObexHeaderEquals(session, HdrType, listingType, sizeof(listingType)))
        session->transferKind = Listing;

    if (isFinal && ObexGetOpen(session) != OsOk)
        return;
    ObexSetResponse(session, ObexContinue);
}

OsStatus ObexGetOpen(ObexSession* session) {
    if (!session->objectName && session->transferKind == File) {
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexNotFound);
        return OsNotFound;
    }

    // Without a name this is the current folder itself: a listing of it.
    char16_t* path = ObexJoinPath(session->currentFolder, session->objectName);
    uint8_t answer = ObexSuccess;
    if (!path)
        answer = ObexInternalError;
    else if (ObexSpaceLeft(session) < lengthHeaderSize)
        answer = ObexBadRequest;  // no CONNECT yet: maxPacket is 0
    else if (session->transferKind == Listing)
        answer = ObexBuildListing(session, path) == OsOk ? ObexSuccess : ObexInternalError;
    else
        answer = GetOpenFile(session, path);
    ObexFree(path);

    if (answer != ObexSuccess) {
        ObexEndTransfer(session);
        ObexSetResponse(session, answer);
        return OsBadArgument;
    }
    session->transferState = GetSending;
    session->transferred = 0;
    ObexAddUint32(session, HdrLength, session->objectSize);
    return OsOk;
}

void ObexGetSend(ObexSession* session) {
    uint32_t space = ObexSpaceLeft(session);
    if (space < headerPrefix) {
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexBadRequest);
        return;
    }

    uint32_t n = session->objectSize - session->transferred;
    if (n > space - headerPrefix)
        n = space - headerPrefix;

    if (n == 0) {
        ObexAddBytes(session, HdrEndOfBody, nullptr, 0);
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexSuccess);
        return;
    }

    if (session->transferKind == Listing) {
        const uint8_t* document = static_cast<const uint8_t*>(session->objectHandle);
        ObexAddBytes(session, HdrBody, document + session->transferred, n);
    } else {
        uint8_t* area = ObexBodyArea(session);
        uint32_t count = 0;
        OsFile* file = static_cast<OsFile*>(session->objectHandle);
        // A file that shrank since it was measured falls short here.
        if (osImports.fileRead(file, area, n, &count) != OsOk || count != n) {
            ObexEndTransfer(session);
            ObexSetResponse(session, ObexInternalError);
            return;
        }
        ObexCommitBody(session, HdrBody, area, count);
    }
    session->transferred += n;
    ObexSetResponse(session, ObexContinue);
}
