// Host text (UTF-16, host byte order) to UTF-8 and back, both strict: a
// lone surrogate, an overlong form or a value above U+10FFFF fails the
// conversion and leaves *out alone.
#pragma once

#include <string>

bool TextToUtf8(const std::u16string& text, std::string* out);
bool TextFromUtf8(const std::string& text, std::u16string* out);
