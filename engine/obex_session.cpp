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

bool TransferMoving(TransferState state) {
    return state == PutWriting || state == GetSending;
}

void SummaryBegin(ObexSession* session) {
    ObexSummary& summary = session->summary;
    if (summary.endedName)
        ObexFree(summary.endedName);
    summary = ObexSummary{};
    summary.stateBefore = session->transferState;
}

ObexActivity SummaryActivity(const ObexSession* session, const uint8_t* packet) {
    const ObexSummary& summary = session->summary;
    switch (packet[0]) {
    case 0x80:
        return ActivityConnect;
    case 0x81:
        return ActivityDisconnect;
    case 0xFF:
        return ActivityAbort;
    case 0x85:
        return ActivitySetPath;
    case 0x02:
    case 0x82:
        // A final PUT without a body, outside a write, asks for a delete.
        return (packet[0] & 0x80) && summary.stateBefore != PutWriting && !ObexHasHeader(session, HdrBody) &&
                       !ObexHasHeader(session, HdrEndOfBody)
                   ? ActivityDelete
                   : ActivityPut;
    case 0x03:
    case 0x83:
        return session->transferKind == Listing || summary.listing ? ActivityListing : ActivityGet;
    default:
        return ActivityOther;
    }
}

// The summary of a request that the handler has answered. A transfer that
// goes on is described by the session; one that ended left its part in
// ObexResetTransfer.
void SummaryEnd(ObexSession* session, const uint8_t* packet, uint32_t length) {
    ObexSummary& summary = session->summary;
    if (!summary.transferEnded) {
        summary.name = session->objectName;
        if (TransferMoving(session->transferState)) {
            summary.bytes = session->transferred;
            summary.size = session->objectSize;
        }
    }
    summary.activity = SummaryActivity(session, packet);
    if (summary.activity == ActivitySetPath) {
        summary.setPathFlags = length > 3 ? packet[3] : 0;
        if (ObexHasHeader(session, HdrName)) {
            summary.wireName = reinterpret_cast<const uint8_t*>(session->headers[HdrName].value);
            summary.wireNameLength = session->headers[HdrName].length;
        }
    }
    summary.code = session->response[0];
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
    if (session->summary.endedName)
        ObexFree(session->summary.endedName);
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
    SummaryBegin(session);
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
    SummaryEnd(session, packet, length);
    ObexFrameResponse(session, response, responseLength);
    return OsOk;
}

OsStatus ObexRefusePacket(ObexSession* session, const uint8_t** response, uint32_t* responseLength) {
    if (!session || !response || !responseLength)
        return OsBadArgument;
    SummaryBegin(session);
    session->summary.activity = ActivityOversized;
    // Whatever the dropped packet held, the object it belonged to is no
    // longer whole: an open PUT is discarded, a GET ends.
    ObexTransferAnswer(session, ObexRequestTooLarge);
    session->summary.code = ObexRequestTooLarge;
    ObexFrameResponse(session, response, responseLength);
    return OsOk;
}

void ObexResetTransfer(ObexSession* session, TransferState state) {
    // A transfer that ends leaves what it did in the summary: its name is
    // kept there, not freed, until the next request.
    ObexSummary& summary = session->summary;
    if (session->transferState != Idle && !summary.transferEnded) {
        summary.transferEnded = true;
        if (TransferMoving(session->transferState)) {
            summary.bytes = session->transferred;
            summary.size = session->objectSize;
        }
        summary.listing = session->transferKind == Listing;
        if (!summary.endedName) {
            summary.endedName = session->objectName;
            summary.name = summary.endedName;
            session->objectName = nullptr;
        }
    }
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
