// The session record's lifecycle, the request dispatcher, the end of an
// object transfer and the Connection Id check.
//
// Call order: ObexSessionCreate; ObexHandleRequest per packet, which routes to
// one operation handler and then frames the response; ObexSessionDestroy.
#include <cstddef>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

namespace {

// The smallest maxPacket that CONNECT grants; the buffer must hold it.
constexpr uint32_t SmallestBuffer = 255;

// Writes the composed length into bytes 1 and 2 and hands the response out.
void ObexFrameResponse(ObexSession* session, const uint8_t** response, uint32_t* responseLength) {
    session->response[1] = uint8_t(session->responseLength >> 8);
    session->response[2] = uint8_t(session->responseLength);
    *response = session->response;
    *responseLength = session->responseLength;
}

}  // namespace

OsStatus ObexSessionCreate(ObexSession** session, const char16_t* rootFolder, uint32_t bufferSize) {
    if (!session || !rootFolder || bufferSize < SmallestBuffer)
        return OsBadArgument;
    // One block: the fixed fields, then bufferSize + 4 response bytes.
    auto* created = static_cast<ObexSession*>(ObexAllocZero(sizeof(ObexSession) + size_t(bufferSize) + 4));
    if (!created)
        return OsNoMemory;
    created->connectionId = 0xFFFFFFFF;
    created->rootFolder = rootFolder;
    // The root string is never written through: going up stops above it.
    created->currentFolder = const_cast<char16_t*>(rootFolder);
    created->transferState = Idle;
    created->transferKind = File;
    created->bufferSize = bufferSize;
    *session = created;
    return OsOk;
}

OsStatus ObexSessionDestroy(ObexSession* session) {
    if (!session)
        return OsBadArgument;
    ObexSetFolder(session, session->rootFolder);
    ObexEndTransfer(session);
    ObexFree(session);
    return OsOk;
}

OsStatus ObexSessionReset(ObexSession* session) {
    if (!session)
        return OsBadArgument;
    ObexSetFolder(session, session->rootFolder);
    ObexEndTransfer(session);
    return OsOk;
}

OsStatus ObexHandleRequest(ObexSession* session, const uint8_t* packet, uint32_t length,
                           const uint8_t** response, uint32_t* responseLength) {
    if (!session || !packet || !response || !responseLength)
        return OsBadArgument;
    session->responseLength = 3;
    // The length may be below 3 when the peer's length field says so; the
    // handlers then refuse the packet because parsing starts beyond it.
    switch (packet[0]) {
    case 0x02:
    case 0x82:
        ObexPut(session, packet, length);
        break;
    case 0x03:
    case 0x83:
        ObexGet(session, packet, length);
        break;
    case 0x80:
        ObexConnect(session, packet, length);
        break;
    case 0x81:
        ObexDisconnect(session, packet, length);
        break;
    case 0x85:
        ObexSetPath(session, packet, length);
        break;
    case 0xFF:
        ObexAbort(session, packet, length);
        break;
    default:
        ObexSetResponse(session, ObexNotImplemented);
        break;
    }
    ObexFrameResponse(session, response, responseLength);
    return OsOk;
}

OsStatus ObexRefusePacket(ObexSession* session, const uint8_t** response, uint32_t* responseLength) {
    if (!session || !response || !responseLength)
        return OsBadArgument;
    // Whatever the dropped packet held, the object it belonged to is no
    // longer whole: an open PUT is discarded, a GET ends.
    ObexTransferAnswer(session, ObexRequestTooLarge);
    ObexFrameResponse(session, response, responseLength);
    return OsOk;
}

void ObexResetTransfer(ObexSession* session, TransferState state) {
    session->transferState = state;
    if (session->objectName) {
        ObexFree(session->objectName);
        session->objectName = nullptr;
    }
    if (session->transferKind == Listing)
        ObexFree(session->objectHandle);
    else if (session->objectHandle)
        osImports.fileClose(static_cast<OsFile*>(session->objectHandle));
    session->objectHandle = nullptr;
    session->transferKind = File;
}

void ObexEndTransfer(ObexSession* session) {
    ObexResetTransfer(session, Idle);
}

void ObexTransferAnswer(ObexSession* session, uint8_t code) {
    if (code != ObexContinue) {
        ObexEndTransfer(session);
        if (code != ObexSuccess)
            session->responseLength = 3;  // a failure is the bare code
    }
    ObexSetResponse(session, code);
}

ObexRefusal ObexCheckConnectionId(ObexSession* session) {
    if (ObexHasHeader(session, HdrConnectionId) && session->headers[HdrConnectionId].value != session->connectionId)
        return ObexServiceUnavailable;
    return ObexAccepted;
}

ObexRefusal ObexRequestCheck(ObexSession* session, uint32_t start, const uint8_t* packet, uint32_t length) {
    ObexRefusal refused = ObexParseHeaders(session, start, packet, length);
    return refused ? refused : ObexCheckConnectionId(session);
}
