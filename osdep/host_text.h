// UTF-16 host text and UTF-8, the two forms this layer converts between:
// OsTextToUtf8 (listing documents), host paths (Linux file names are UTF-8)
// and the names read back from folders. The code-point steps are the
// system's own (text_utf8.h); the conversion of names read from folders is
// this layer's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text_utf8.h"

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
