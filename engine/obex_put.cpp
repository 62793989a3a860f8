// PUT: storing a file across many packets, or deleting a file or an empty
// folder when a final PUT carries no body header at all.
//
// Call order per packet: ObexPut -> (ObexPutDelete | ObexPutOpen -> ObexPutWrite).
// Body data goes to the file straight from the request packet, where its
// header slot points. Every answer is a 3-byte response without headers.
#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

namespace {

constexpr uint8_t finalBit = 0x80;

uint8_t PutDeleteResponse(OsStatus status) {
    switch (status) {
    case OsOk:
        return ObexSuccess;
    case OsNotFound:
        return ObexNotFound;
    case OsNotEmpty:
        return ObexPreconditionFailed;
    default:
        return ObexUnauthorized;
    }
}

uint8_t PutOpenResponse(OsStatus status) {
    switch (status) {
    case OsNotFound:
        return ObexNotFound;
    case OsAccessDenied:
        return ObexUnauthorized;
    default:
        return ObexInternalError;
    }
}

// Writes the data of one Body or End of Body header; false ends the transfer.
bool PutWriteHeader(ObexSession* session, uint32_t index) {
    const HeaderSlot* slot = &session->headers[index];
    if (slot->length > 0) {
        uint32_t written = 0;
        OsFile* file = static_cast<OsFile*>(session->objectHandle);
        const void* data = reinterpret_cast<const void*>(slot->value);
        if (osImports.fileWrite(file, data, slot->length, &written) != OsOk)
            return false;
    }
    session->transferred += slot->length;
    return true;
}

}  // namespace

void ObexPut(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexParseHeaders(session, 3, packet, length) != OsOk || ObexCheckConnectionId(session) != OsOk) {
        ObexEndTransfer(session);
        return;
    }

    switch (session->transferState) {
    case Idle:
        ObexResetTransfer(session, PutPending);
        break;
    case PutPending:
        break;
    case PutWriting:
        // Name and Length are ignored: the packet continues the open file.
        ObexPutWrite(session);
        return;
    case GetPending:
    case GetSending:
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexBadRequest);
        return;
    }

    if (!session->objectName && ObexTakeName(session, &session->objectName) != OsOk) {
        ObexEndTransfer(session);
        return;
    }
    session->objectSize =
        ObexHasHeader(session, HdrLength) ? static_cast<uint32_t>(session->headers[HdrLength].value) : 0;

    if (!ObexHasHeader(session, HdrEndOfBody) && !ObexHasHeader(session, HdrBody)) {
        // Only here does the final bit matter: a final PUT without body deletes.
        if (packet[0] & finalBit)
            ObexPutDelete(session);
        else
            ObexSetResponse(session, ObexContinue);
        return;
    }

    if (ObexPutOpen(session) != OsOk)
        return;
    ObexPutWrite(session);
}

void ObexPutDelete(ObexSession* session) {
    if (!session->objectName) {
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexBadRequest);
        return;
    }
    char16_t* path = ObexJoinPath(session->currentFolder, session->objectName);
    if (!path) {
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexInternalError);
        return;
    }

    // The platform refuses to delete a folder as a file; remove it as a folder.
    OsStatus status = osImports.fileDelete(path);
    if (status == OsAccessDenied)
        status = osImports.folderRemove(path);

    ObexFree(path);
    ObexEndTransfer(session);
    ObexSetResponse(session, PutDeleteResponse(status));
}

OsStatus ObexPutOpen(ObexSession* session) {
    if (!session->objectName) {
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexBadRequest);
        return OsBadArgument;
    }
    char16_t* path = ObexJoinPath(session->currentFolder, session->objectName);
    if (!path) {
        ObexEndTransfer(session);
        ObexSetResponse(session, ObexInternalError);
        return OsBadArgument;
    }

    OsFile* file = nullptr;
    OsStatus status = osImports.fileOpen(nullptr, path, OpenWrite, &file);
    ObexFree(path);
    if (status != OsOk) {
        ObexEndTransfer(session);
        ObexSetResponse(session, PutOpenResponse(status));
        return status;
    }

    session->objectHandle = file;
    session->transferred = 0;
    session->transferState = PutWriting;
    return OsOk;
}

void ObexPutWrite(ObexSession* session) {
    uint8_t answer = ObexBadRequest;

    // The Body goes first, wherever it stands in the packet.
    if (ObexHasHeader(session, HdrBody)) {
        if (!PutWriteHeader(session, HdrBody)) {
            ObexEndTransfer(session);
            ObexSetResponse(session, ObexInternalError);
            return;
        }
        answer = ObexContinue;
    }

    // End of Body alone completes the file, final bit or not.
    if (ObexHasHeader(session, HdrEndOfBody)) {
        if (!PutWriteHeader(session, HdrEndOfBody)) {
            ObexEndTransfer(session);
            ObexSetResponse(session, ObexInternalError);
            return;
        }
        // The last buffered bytes reach the disk only at the close, so a
        // close that fails (disk full) must not be answered Success.
        OsStatus closed = osImports.fileClose(static_cast<OsFile*>(session->objectHandle));
        session->objectHandle = nullptr;
        ObexEndTransfer(session);
        ObexSetResponse(session, closed == OsOk ? ObexSuccess : ObexInternalError);
        return;
    }

    if (answer != ObexContinue)
        ObexEndTransfer(session);
    ObexSetResponse(session, answer);
}
