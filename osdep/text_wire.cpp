// OsTextFromWire: OBEX Unicode header payload (big-endian UTF-16, no
// terminator required) into host text.
#include "os_ops.h"

OsStatus OsTextFromWire(const uint8_t* wire, uint32_t byteCount, char16_t* room, uint32_t* count) {
    if (byteCount % 2 != 0 || !count)
        return OsBadArgument;
    if (byteCount > 0 && !wire)
        return OsBadArgument;
    uint32_t roomCount = room ? *count : 0;
    uint32_t produced = 0;
    for (uint32_t at = 0; at < byteCount; at += 2) {
        char16_t unit = static_cast<char16_t>(wire[at] << 8 | wire[at + 1]);  // most significant byte first
        // Every surrogate is refused, a correctly paired one too: names stay
        // within the Basic Multilingual Plane.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return OsBadArgument;
        if (room) {
            if (produced >= roomCount)
                return OsNoMemory;
            room[produced] = unit;
        }
        produced++;  // a NUL unit counts like any other
    }
    *count = produced;
    return OsOk;
}
