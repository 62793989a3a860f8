// PUT: storing a file across many packets, or deleting a file or an empty
// folder when a final PUT carries no body header at all.
//
// Call order per packet: ObexPut -> (ObexPutDelete | ObexPutOpen ->
// ObexPutWrite), each giving the answer that ObexTransferAnswer sends. The
// file is stored whole or not at all: the data go into a replacement that
// takes the name only when End of Body arrives and everything reached the
// disk (OpenReplace, OsFileCommit); however else the PUT ends, the name
// keeps what it held. Body data go to the file straight from the request
// packet. Every answer is a 3-byte response without headers.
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

// A Name that names nothing (empty, or only its NUL) joins to the current
// folder itself: it is answered as no Name at all, never acted on.
bool PutNamed(const ObexSession* session) {
    return session->objectName && session->objectName[0] != 0;
}

uint8_t PutAnswer(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexRefusal refused = ObexRequestCheck(session, 3, packet, length))
        return refused;

    switch (session->transferState) {
    case Idle:
        ObexResetTransfer(session, PutPending);
        break;
    case PutPending:
        break;
    case PutWriting:
        // Name and Length are ignored: the packet continues the open file.
        return ObexPutWrite(session, packet, length);
    case GetPending:
    case GetSending:
        return ObexBadRequest;
    }

    if (!session->objectName)
        if (ObexRefusal refused = ObexTakeName(session, &session->objectName))
            return refused;
    session->objectSize = ObexHasHeader(session, HdrLength) ? session->headers[HdrLength].value : 0;

    if (!ObexHasHeader(session, HdrEndOfBody) && !ObexHasHeader(session, HdrBody)) {
        // Only here does the final bit matter: a final PUT without body deletes.
        if (packet[0] & finalBit)
            return ObexPutDelete(session);
        return ObexContinue;
    }

    if (ObexRefusal refused = ObexPutOpen(session))
        return refused;
    return ObexPutWrite(session, packet, length);
}

}  // namespace

void ObexPut(ObexSession* session, const uint8_t* packet, uint32_t length) {
    ObexTransferAnswer(session, PutAnswer(session, packet, length));
}

uint8_t ObexPutDelete(ObexSession* session) {
    if (!PutNamed(session))
        return ObexBadRequest;
    char16_t* path = ObexJoinPath(session->currentFolder, session->objectName);
    if (!path)
        return ObexInternalError;

    // The platform refuses to delete a folder as a file; remove it as a folder.
    OsStatus status = osImports.fileDelete(path);
    if (status == OsAccessDenied)
        status = osImports.folderRemove(path);
    ObexFree(path);
    return PutDeleteResponse(status);
}

ObexRefusal ObexPutOpen(ObexSession* session) {
    if (!PutNamed(session))
        return ObexBadRequest;
    char16_t* path = ObexJoinPath(session->currentFolder, session->objectName);
    if (!path)
        return ObexInternalError;

    OsFile* file = nullptr;
    OsStatus status = osImports.fileOpen(nullptr, path, OpenReplace, &file);
    ObexFree(path);
    if (status != OsOk)
        return PutOpenResponse(status);

    session->objectHandle = file;
    session->transferred = 0;
    session->transferState = PutWriting;
    return ObexAccepted;
}

uint8_t ObexPutWrite(ObexSession* session, const uint8_t* packet, uint32_t length) {
    bool ends = ObexHasHeader(session, HdrEndOfBody);
    if (!ends && !ObexHasHeader(session, HdrBody))
        return ObexBadRequest;

    // Every Body and End of Body, in the order they stand in the packet.
    OsFile* file = static_cast<OsFile*>(session->objectHandle);
    uint32_t cursor = 3;
    HeaderSlot body;
    while (ObexNextBody(packet, length, &cursor, &body)) {
        uint32_t written = 0;
        if (body.length > 0 &&
            osImports.fileWrite(file, reinterpret_cast<const void*>(body.value), body.length, &written) != OsOk)
            return ObexInternalError;
        session->transferred += body.length;
    }

    // End of Body alone completes the file, final bit or not; it is stored
    // only when everything reached the disk.
    if (!ends)
        return ObexContinue;
    session->objectHandle = nullptr;  // the commit releases it, whatever its outcome
    if (osImports.fileCommit(file) != OsOk)
        return ObexInternalError;
    return ObexSuccess;
}
