// The operations that need no file system: CONNECT, DISCONNECT and ABORT.
#include "obex_session.h"

namespace {

// The OBEX folder-browsing service UUID: the only Target CONNECT accepts and
// the Who header of its answer.
constexpr uint8_t FolderBrowsingUuid[16] = {
    0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09,
};

constexpr uint8_t ObexVersion = 0x10;  // OBEX 1.0
constexpr uint32_t GrantedConnectionId = 100;
constexpr uint32_t NoConnectionId = 0xFFFFFFFF;
constexpr uint32_t LargestPacket = 0xF000;
constexpr uint32_t SmallestPacket = 255;  // the OBEX minimum

// The client's largest packet, limited to what this session can answer.
uint32_t MaxPacketLimit(const ObexSession* session, uint32_t client) {
    uint32_t limited = client < session->bufferSize ? client : session->bufferSize;
    if (limited > LargestPacket)
        return LargestPacket;
    if (limited < SmallestPacket)
        return SmallestPacket;
    return limited;
}

}  // namespace

void ObexConnect(ObexSession* session, const uint8_t* packet, uint32_t length) {
    // The fixed part: opcode, length, version, flags, largest packet.
    if (length < 7 || packet[3] != ObexVersion) {
        ObexSetResponse(session, ObexBadRequest);
        return;
    }
    if (ObexRefusal refused = ObexParseHeaders(session, 7, packet, length)) {
        ObexSetResponse(session, refused);
        return;
    }
    uint32_t maxPacket = MaxPacketLimit(session, uint32_t(packet[5]) << 8 | packet[6]);
    // A Target and nothing else that is kept: a request for any other service,
    // or with headers this server does not serve, is refused.
    if (!ObexHasHeader(session, HdrTarget) || !ObexOnlyHeader(session, HdrTarget) ||
        !ObexHeaderEquals(session, HdrTarget, FolderBrowsingUuid, sizeof FolderBrowsingUuid)) {
        ObexSetResponse(session, ObexBadRequest);
        return;
    }

    session->maxPacket = maxPacket;
    session->connectionId = GrantedConnectionId;
    session->response[3] = ObexVersion;
    session->response[4] = 0x00;  // flags
    session->response[5] = uint8_t(maxPacket >> 8);
    session->response[6] = uint8_t(maxPacket);
    session->responseLength = 7;
    ObexAddUint32(session, HdrConnectionId, GrantedConnectionId);
    ObexAddBytes(session, HdrWho, FolderBrowsingUuid, sizeof FolderBrowsingUuid);
    ObexSetResponse(session, ObexSuccess);
}

void ObexDisconnect(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexRefusal refused = ObexRequestCheck(session, 3, packet, length)) {
        ObexSetResponse(session, refused);
        return;
    }
    session->connectionId = NoConnectionId;
    // Back to the root; a file being sent is closed, one being stored is
    // abandoned and the name keeps what it held.
    ObexSessionReset(session);
    ObexSetResponse(session, ObexSuccess);
}

void ObexAbort(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexRefusal refused = ObexRequestCheck(session, 3, packet, length)) {
        ObexSetResponse(session, refused);
        return;
    }
    // A PUT that is cut here leaves the file as it was before it.
    ObexTransferAnswer(session, ObexSuccess);
}
