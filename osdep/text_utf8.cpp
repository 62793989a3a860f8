// OsTextToUtf8: host text into UTF-8, for the folder-listing document.
//
// Names read from folders can hold a surrogate without its partner (they come
// from the disk, not from the wire). Such a unit becomes U+FFFD (EF BF BD) so
// that the document stays well-formed UTF-8; a correct pair becomes its
// four-byte form.
#include <cstring>

#include "host_text.h"
#include "os_ops.h"

OsStatus OsTextToUtf8(const char16_t* text, int32_t count, uint8_t* room, uint32_t* byteCount) {
    if (!byteCount)
        return OsBadArgument;
    uint32_t roomSize = room ? *byteCount : 0;  // 0: measure only
    if (count <= 0 || !text)
        return OsBadArgument;  // nothing to convert is an invalid request
    uint64_t produced = 0;
    size_t at = 0;
    while (at < static_cast<size_t>(count)) {
        uint32_t codePoint = Utf16Next(text, static_cast<size_t>(count), &at);
        if (codePoint == UnpairedSurrogate)
            codePoint = ReplacementCharacter;
        uint8_t bytes[4];
        size_t length = Utf8Put(codePoint, bytes);
        if (roomSize > 0) {
            if (produced + length > roomSize)
                return OsFailed;  // room too small; the count stays as it was
            memcpy(room + produced, bytes, length);
        }
        produced += length;
    }
    if (produced > UINT32_MAX)
        return OsFailed;
    *byteCount = static_cast<uint32_t>(produced);
    return OsOk;
}
