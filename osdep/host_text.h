// UTF-16 host text and UTF-8, the two forms this layer converts between:
// OsTextToUtf8 (listing documents), host paths (Linux file names are UTF-8)
// and the names read back from folders. The code-point steps are the
// system's own (text_utf8.h); the lossy name conversion is this layer's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text_utf8.h"

// Converts a NUL-terminated UTF-8 name into host text in room of roomCount
// characters (roomCount >= 1), always NUL-terminated. Each ill-formed part
// (a stray byte, a cut or overlong sequence, an encoded surrogate) becomes one
// U+FFFD; characters that do not fit are dropped. Returns the characters
// written, the NUL not counted.
size_t Utf16FromUtf8(const char* name, char16_t* room, size_t roomCount);
