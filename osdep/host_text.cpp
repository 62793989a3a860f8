/*
 * Walks the name's bytes once, copying ASCII directly and decoding the rest a code point at a
 * time, and stops at the first piece that does not fit.
 */
#include "host_text.h"

size_t Utf16FromUtf8(const char* name, char16_t* room, size_t roomCount) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name);
    size_t written = 0;
    while (*bytes != 0) {
        if (*bytes < 0x80) {  // ASCII, most names: one unit per byte
            if (written + 1 >= roomCount)
                break;
            room[written++] = *bytes++;
            continue;
        }
        size_t consumed = 0;
        uint32_t codePoint = Utf8Next(bytes, &consumed);
        if (codePoint == Utf8IllFormed) {
            // The part goes in whole or not at all, and >= keeps one unit for the NUL: two bytes
            // with written 5 need roomCount 8.
            if (written + consumed >= roomCount)
                break;
            for (size_t i = 0; i < consumed; i++)
                room[written++] = static_cast<char16_t>(EscapedByteBase + bytes[i]);
        } else {
            char16_t units[2];
            size_t length = Utf16Put(codePoint, units);
            if (written + length >= roomCount)
                break;
            for (size_t i = 0; i < length; i++)
                room[written++] = units[i];
        }
        bytes += consumed;
    }
    room[written] = 0;
    return written;
}
