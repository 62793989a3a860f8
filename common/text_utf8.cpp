/*
 * Converts between UTF-16 and UTF-8 one code point at a time: a Next function decodes and
 * advances, and a Put function encodes and returns how many units it wrote. The whole-string
 * functions chain one of each and collect the result in a local string, which reaches the caller
 * only after the last code point. Decoding errors travel as return values above 0x10FFFF, which no
 * code point can equal.
 */
#include "text_utf8.h"

namespace {

// The range that the second byte of a sequence must lie in, for its lead
// byte; this is where overlong forms, encoded surrogates and code points above
// 0x10FFFF are refused.
struct LeadRule {
    uint8_t length;      // bytes in the sequence, 0 for a byte that cannot lead
    uint8_t secondLow;   // lowest allowed second byte
    uint8_t secondHigh;  // highest allowed second byte
};

// C0 and C1 could only lead overlong forms, and F5 upwards only values that are too large, so they
// fall through to length 0.
LeadRule RuleFor(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // Must come before the E1 to EF test, which also covers ED and would let encoded surrogates
    // through.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

uint32_t Utf16Next(const char16_t* text, size_t count, size_t* at) {
    uint32_t unit = text[*at];
    *at += 1;
    // A low surrogate met here has no partner, since a proper pair is consumed whole from its high
    // half.
    if (IsLowSurrogate(unit))
        return UnpairedSurrogate;
    if (!IsHighSurrogate(unit))
        return unit;
    // The unit after a lone high surrogate is not consumed, so the next call reads it on its own.
    if (*at == count || !IsLowSurrogate(text[*at]))
        return UnpairedSurrogate;
    uint32_t low = text[*at];
    *at += 1;
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

size_t Utf8Put(uint32_t codePoint, uint8_t out[4]) {
    if (codePoint < 0x80) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        // For U+00E9 the top bits give C3 and the low six give A9.
        out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

size_t Utf16Put(uint32_t codePoint, char16_t out[2]) {
    if (codePoint < 0x10000) {
        out[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    return 2;
}

uint32_t Utf8Next(const uint8_t* bytes, size_t* consumed) {
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
        *consumed = 1;
        return lead;
    }
    LeadRule rule = RuleFor(lead);
    if (rule.length == 0) {
        *consumed = 1;
        return Utf8IllFormed;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    uint32_t codePoint = lead & (0x7F >> rule.length);
    for (size_t i = 1; i < rule.length; i++) {
        uint8_t low = i == 1 ? rule.secondLow : 0x80;
        uint8_t high = i == 1 ? rule.secondHigh : 0xBF;
        // The offending byte is left unconsumed because it may start a sequence itself: E2 82 41
        // consumes two bytes, and 41 is decoded next.
        if (bytes[i] < low || bytes[i] > high) {  // the NUL that ends the text stops here too
            *consumed = i;
            return Utf8IllFormed;
        }
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    *consumed = rule.length;
    return codePoint;
}

bool TextToUtf8(const std::u16string& text, std::string* out) {
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        const uint32_t codePoint = Utf16Next(text.data(), text.size(), &at);
        if (codePoint == UnpairedSurrogate)
            return false;
        uint8_t bytes[4];
        // Utf8Put fills the array while the arguments are evaluated, before append reads from it.
        result.append(reinterpret_cast<const char*>(bytes), Utf8Put(codePoint, bytes));
    }
    *out = std::move(result);
    return true;
}

bool TextFromUtf8(const std::string& text, std::u16string* out) {
    std::u16string result;
    // c_str(): the terminating NUL stops a sequence cut short at the end.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    size_t at = 0;
    // The size ends the loop, not a NUL, so a NUL inside the text is converted like any other
    // character.
    while (at < text.size()) {
        size_t consumed = 0;
        uint32_t codePoint = Utf8Next(bytes + at, &consumed);
        if (codePoint == Utf8IllFormed)
            return false;
        at += consumed;
        char16_t units[2];
        result.append(units, Utf16Put(codePoint, units));
    }
    *out = std::move(result);
    return true;
}
