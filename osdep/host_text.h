// UTF-16 host text and UTF-8, the two forms this layer converts between:
// OsTextToUtf8 (listing documents), host paths (Linux file names are UTF-8)
// and the names read back from folders.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What Utf16Next gives for a surrogate code unit without its partner.
constexpr uint32_t UnpairedSurrogate = 0xFFFFFFFFu;

constexpr uint32_t ReplacementCharacter = 0xFFFD;

// The code point that starts at text[*at] (*at < count); advances *at past
// it. A high surrogate followed by a low one gives the supplementary code
// point; any other surrogate gives UnpairedSurrogate.
uint32_t Utf16Next(const char16_t* text, size_t count, size_t* at);

// Writes the UTF-8 form of a code point (at most 0x10FFFF, no surrogate) into
// out and returns its length, 1 to 4.
size_t Utf8Put(uint32_t codePoint, uint8_t out[4]);

// Each byte b of a file name that is not UTF-8 becomes the lone low
// surrogate EscapedByteBase + b (U+DC80 to U+DCFF): no well-formed UTF-8
// decodes to a surrogate, so the host text stays distinct from every valid
// name, and no wire text (which refuses surrogates) or host path names it.
constexpr uint32_t EscapedByteBase = 0xDC00;

// Converts a NUL-terminated UTF-8 name into host text in room of roomCount
// characters (roomCount >= 1), always NUL-terminated. The bytes of each
// ill-formed part (a stray byte, a cut or overlong sequence, an encoded
// surrogate) become escaped bytes, one unit each; characters that do not fit
// are dropped. Returns the characters written, the NUL not counted.
size_t Utf16FromUtf8(const char* name, char16_t* room, size_t roomCount);
