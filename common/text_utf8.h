// UTF-16 host text and UTF-8: the code-point steps that every conversion in
// the system is built from, and the strict conversions of whole strings that
// the platform uses (names, paths, registry text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What Utf16Next gives for a surrogate code unit without its partner.
constexpr uint32_t UnpairedSurrogate = 0xFFFFFFFFu;
// What Utf8Next gives for an ill-formed part.
constexpr uint32_t Utf8IllFormed = 0xFFFFFFFEu;

constexpr uint32_t ReplacementCharacter = 0xFFFD;

// The code point that starts at text[*at] (*at < count); advances *at past
// it. A high surrogate followed by a low one gives the supplementary code
// point; any other surrogate gives UnpairedSurrogate.
uint32_t Utf16Next(const char16_t* text, size_t count, size_t* at);

// Writes the UTF-8 form of a code point (at most 0x10FFFF, no surrogate) into
// out and returns its length, 1 to 4.
size_t Utf8Put(uint32_t codePoint, uint8_t out[4]);

// Writes the UTF-16 form of a code point (at most 0x10FFFF) into out and
// returns its length, 1 or 2 (a surrogate pair).
size_t Utf16Put(uint32_t codePoint, char16_t out[2]);

// Decodes the sequence that starts at bytes, which a NUL ends (the NUL
// itself decodes as 0); stores the bytes consumed. An ill-formed part (a
// stray byte, a cut or overlong sequence, an encoded surrogate, a value above
// U+10FFFF) gives Utf8IllFormed and consumes the bytes up to where it went
// wrong, at least one.
uint32_t Utf8Next(const uint8_t* bytes, size_t* consumed);

// Whole strings, both strict: a lone surrogate or an ill-formed part fails
// the conversion and leaves *out alone.
bool TextToUtf8(const std::u16string& text, std::string* out);
bool TextFromUtf8(const std::string& text, std::u16string* out);
