// OBEX packet codec: the header parser that fills a session's header table
// from one request, the three tests on that table, the walk over a packet's
// Body and End of Body headers, and the writers that compose the response in
// the session's buffer.
//
// Call order per request: ObexParseHeaders, then the tests (and ObexNextBody),
// then the writers.
// The parser allocates nothing and copies nothing: slots point into the
// request packet. OBEX integers are big-endian on the wire.
#include <cstring>

#include "obex_session.h"

namespace {

// Header encodings, selected by the two top bits of the header id.
enum : uint8_t {
    EncodingMask = 0xC0,
    EncodingText = 0x00,     // 16-bit length, big-endian UTF-16
    EncodingBytes = 0x40,    // 16-bit length, raw bytes
    EncodingOneByte = 0x80,  // one value byte
    EncodingFourByte = 0xC0, // 32-bit big-endian value
};

// The header ids whose values the table keeps; every other id is skipped.
bool HeaderIdKept(uint8_t id) {
    switch (id) {
    case 0xC0:  // Count
    case 0x01:  // Name
    case 0x42:  // Type
    case 0xC3:  // Length
    case 0x44:  // Time
    case 0x05:  // Description
    case 0x46:  // Target
    case 0x47:  // HTTP
    case 0x48:  // Body
    case 0x49:  // End of Body
    case 0x4A:  // Who
    case 0xCB:  // Connection Id
    case 0x4D:  // Authenticate Challenge
    case 0x4E:  // Authenticate Response
        return true;
    default:
        return false;
    }
}

uint32_t ReadUint16(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

uint32_t ReadUint32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void WriteUint16(uint8_t* bytes, uint32_t value) {
    bytes[0] = uint8_t(value >> 8);
    bytes[1] = uint8_t(value);
}

void WriteUint32(uint8_t* bytes, uint32_t value) {
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// One header at cursor, which lies before length: its whole size and its
// value (for text and bytes also the data length). False when it is
// malformed. Every size test is made against the bytes remaining, so a
// header never reaches past the packet.
bool HeaderMeasure(const uint8_t* packet, uint32_t length, uint32_t cursor, uint32_t* size, HeaderSlot* slot) {
    uint32_t remaining = length - cursor;
    uint8_t id = packet[cursor];
    switch (id & EncodingMask) {
    case EncodingText:
    case EncodingBytes:
        if (remaining < 3)
            return false;
        *size = ReadUint16(packet + cursor + 1);
        if (*size > remaining || *size < 3)
            return false;
        if ((id & EncodingMask) == EncodingText && *size % 2 == 0)
            return false;  // 3 + 2 per UTF-16 unit
        slot->value = reinterpret_cast<uintptr_t>(packet + cursor + 3);
        slot->length = *size - 3;
        return true;
    case EncodingOneByte:
        if (remaining < 2)
            return false;
        *size = 2;
        return true;
    default:  // EncodingFourByte
        if (remaining < 5)
            return false;
        slot->value = ReadUint32(packet + cursor + 1);
        *size = 5;
        return true;
    }
}

}  // namespace

ObexRefusal ObexParseHeaders(ObexSession* session, uint32_t start, const uint8_t* packet, uint32_t length) {
    // Presence bits describe this request only, also when it is refused.
    session->headerMask = 0;
    if (start > length)
        return ObexBadRequest;

    for (uint32_t cursor = start; cursor < length;) {
        uint8_t id = packet[cursor];
        uint32_t size = 0;
        HeaderSlot slot = {0, 0};
        if (!HeaderMeasure(packet, length, cursor, &size, &slot))
            return ObexBadRequest;
        if (HeaderIdKept(id)) {
            uint32_t index = id & 0x3F;
            session->headerMask |= 1u << index;
            session->headers[index].value = slot.value;
            if ((id & EncodingMask) != EncodingFourByte)
                session->headers[index].length = slot.length;
        }
        cursor += size;
    }
    return ObexAccepted;
}

bool ObexNextBody(const uint8_t* packet, uint32_t length, uint32_t* cursor, HeaderSlot* body) {
    while (*cursor < length) {
        uint8_t id = packet[*cursor];
        uint32_t size = 0;
        HeaderSlot slot = {0, 0};
        if (!HeaderMeasure(packet, length, *cursor, &size, &slot))
            return false;  // not after a successful parse
        *cursor += size;
        uint32_t index = id & 0x3F;
        if ((id & EncodingMask) == EncodingBytes && (index == HdrBody || index == HdrEndOfBody)) {
            *body = slot;
            return true;
        }
    }
    return false;
}

bool ObexHasHeader(const ObexSession* session, uint32_t index) {
    if (index >= 32)
        return false;
    return (session->headerMask >> index & 1) != 0;
}

bool ObexOnlyHeader(const ObexSession* session, uint32_t index) {
    uint32_t own = index < 32 ? 1u << index : 0;
    return (session->headerMask & ~own) == 0;
}

bool ObexHeaderEquals(const ObexSession* session, uint32_t index, const uint8_t* bytes, uint32_t length) {
    const HeaderSlot& slot = session->headers[index];
    if (slot.length != length)
        return false;
    if (length == 0)
        return true;
    return std::memcmp(reinterpret_cast<const void*>(slot.value), bytes, length) == 0;
}

void ObexSetResponse(ObexSession* session, uint8_t code) {
    session->response[0] = code;
}

void ObexAddUint32(ObexSession* session, uint32_t index, uint32_t value) {
    uint8_t* at = session->response + session->responseLength;
    at[0] = uint8_t(index | EncodingFourByte);
    WriteUint32(at + 1, value);
    session->responseLength += 5;
}

void ObexAddBytes(ObexSession* session, uint32_t index, const uint8_t* bytes, uint32_t length) {
    uint8_t* at = session->response + session->responseLength;
    at[0] = uint8_t(index | EncodingBytes);
    WriteUint16(at + 1, length + 3);
    if (bytes)
        std::memcpy(at + 3, bytes, length);
    session->responseLength += length + 3;
}

uint32_t ObexSpaceLeft(const ObexSession* session) {
    if (session->responseLength < session->maxPacket)
        return session->maxPacket - session->responseLength;
    return 0;
}

uint8_t* ObexBodyArea(ObexSession* session) {
    return session->response + session->responseLength + 3;
}

void ObexCommitBody(ObexSession* session, uint32_t index, uint8_t* area, uint32_t length) {
    area[-3] = uint8_t(index | EncodingBytes);
    WriteUint16(area - 2, length + 3);
    session->responseLength += length + 3;
}
