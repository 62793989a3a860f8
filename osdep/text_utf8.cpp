// OsTextToUtf8: host text into UTF-8, for the folder-listing document.
//
// Names read from folders can hold a surrogate without its partner (they come
// from the disk, not from the wire). Such a unit becomes U+FFFD (EF BF BD) so
// that the document stays well-formed UTF-8; a correct pair becomes its
// four-byte form.
//
// A listing document is mostly ASCII and runs to megabytes, so both passes
// take runs of ASCII units without decoding them.
#include <cstring>

#include "host_text.h"
#include "os_ops.h"

namespace {

// Four units read as one 64-bit word in host byte order.
uint64_t FourUnits(const char16_t* units) {
    uint64_t word;
    memcpy(&word, units, sizeof word);
    return word;
}

// Whether all four units of a word are ASCII; their order does not matter.
bool FourAscii(uint64_t word) {
    return (word & 0xFF80FF80FF80FF80u) == 0;
}

// The four ASCII units of a word as their four bytes, first unit first.
void FourAsciiPut(uint64_t word, uint8_t* out) {
    uint32_t bytes = 0;
    for (int i = 0; i < 4; i++) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint8_t unit = static_cast<uint8_t>(word >> (16 * i));
        bytes |= static_cast<uint32_t>(unit) << (8 * i);
#else
        uint8_t unit = static_cast<uint8_t>(word >> (16 * (3 - i)));
        bytes |= static_cast<uint32_t>(unit) << (8 * (3 - i));
#endif
    }
    memcpy(out, &bytes, sizeof bytes);
}

// The UTF-8 bytes of the code point that starts at text[*at]; advances *at.
size_t Utf8LengthNext(const char16_t* text, size_t count, size_t* at) {
    char16_t unit = text[*at];
    *at += 1;
    if (unit < 0x80)
        return 1;
    if (unit < 0x800)
        return 2;
    if (IsHighSurrogate(unit) && *at < count && IsLowSurrogate(text[*at])) {
        *at += 1;
        return 4;
    }
    return 3;  // the rest of the first plane, and U+FFFD for a lone surrogate
}

// The UTF-8 bytes that count units of text need.
uint64_t Utf8Length(const char16_t* text, size_t count) {
    uint64_t bytes = 0;
    size_t at = 0;
    while (at < count) {
        if (count - at >= 4 && FourAscii(FourUnits(text + at))) {
            bytes += 4;
            at += 4;
        } else {
            bytes += Utf8LengthNext(text, count, &at);
        }
    }
    return bytes;
}

// Converts into room of roomSize bytes and stores the bytes written; false
// when the room is too small.
bool Utf8Convert(const char16_t* text, size_t count, uint8_t* room, uint32_t roomSize, uint32_t* written) {
    uint8_t* out = room;
    uint8_t* const end = room + roomSize;
    size_t at = 0;
    while (at < count) {
        uint64_t word = count - at >= 4 && end - out >= 4 ? FourUnits(text + at) : UINT64_MAX;
        if (FourAscii(word)) {
            FourAsciiPut(word, out);
            out += 4;
            at += 4;
            continue;
        }
        uint32_t codePoint = Utf16Next(text, count, &at);
        if (codePoint == UnpairedSurrogate)
            codePoint = ReplacementCharacter;
        uint8_t bytes[4];
        size_t length = Utf8Put(codePoint, bytes);
        if (static_cast<size_t>(end - out) < length)
            return false;
        for (size_t i = 0; i < length; i++)
            *out++ = bytes[i];
    }
    *written = static_cast<uint32_t>(out - room);
    return true;
}

}  // namespace

OsStatus OsTextToUtf8(const char16_t* text, int32_t count, uint8_t* room, uint32_t* byteCount) {
    if (!byteCount)
        return OsBadArgument;
    uint32_t roomSize = room ? *byteCount : 0;  // 0: measure only
    if (count <= 0 || !text)
        return OsBadArgument;  // nothing to convert is an invalid request
    if (roomSize > 0) {
        uint32_t written = 0;
        if (!Utf8Convert(text, static_cast<size_t>(count), room, roomSize, &written))
            return OsFailed;  // room too small; the count stays as it was
        *byteCount = written;
        return OsOk;
    }
    uint64_t needed = Utf8Length(text, static_cast<size_t>(count));
    if (needed > UINT32_MAX)
        return OsFailed;
    *byteCount = static_cast<uint32_t>(needed);
    return OsOk;
}
