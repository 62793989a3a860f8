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

// Sixteen units at a time, in the compiler's generic vectors: SIMD
// registers where the machine has them, plain words elsewhere.
constexpr size_t Run = 16;
using RunUnits = uint16_t __attribute__((vector_size(2 * Run)));
using RunBytes = uint8_t __attribute__((vector_size(Run)));

// Loads the Run units at text; true when all of them are ASCII.
bool RunAscii(const char16_t* text, RunUnits* units) {
    memcpy(units, text, sizeof *units);
    RunUnits high = *units & 0xFF80;
    uint64_t words[sizeof high / sizeof(uint64_t)];
    memcpy(words, &high, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words)
        any |= word;
    return any == 0;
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
        RunUnits units;
        if (count - at >= Run && RunAscii(text + at, &units)) {
            bytes += Run;
            at += Run;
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
        RunUnits units;
        if (count - at >= Run && static_cast<size_t>(end - out) >= Run && RunAscii(text + at, &units)) {
            RunBytes bytes = __builtin_convertvector(units, RunBytes);
            memcpy(out, &bytes, sizeof bytes);
            out += Run;
            at += Run;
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
