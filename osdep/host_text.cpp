#include "host_text.h"

namespace {

// The range that the second byte of a sequence must lie in, for its lead
// byte; this is where overlong forms, encoded surrogates and code points above
// 0x10FFFF are refused.
struct LeadRule {
    uint8_t length;      // bytes in the sequence, 0 for a byte that cannot lead
    uint8_t secondLow;   // lowest allowed second byte
    uint8_t secondHigh;  // highest allowed second byte
};

LeadRule RuleFor(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// What Utf8Next gives for an ill-formed part.
constexpr uint32_t IllFormed = 0xFFFFFFFFu;

// Decodes the sequence at bytes; stores the bytes consumed. An ill-formed
// part gives IllFormed and consumes the bytes up to where it went wrong, at
// least one.
uint32_t Utf8Next(const uint8_t* bytes, size_t* consumed) {
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
        *consumed = 1;
        return lead;
    }
    LeadRule rule = RuleFor(lead);
    if (rule.length == 0) {
        *consumed = 1;
        return IllFormed;
    }
    uint32_t codePoint = lead & (0x7F >> rule.length);
    for (size_t i = 1; i < rule.length; i++) {
        uint8_t low = i == 1 ? rule.secondLow : 0x80;
        uint8_t high = i == 1 ? rule.secondHigh : 0xBF;
        if (bytes[i] < low || bytes[i] > high) {  // the NUL that ends the name stops here too
            *consumed = i;
            return IllFormed;
        }
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    *consumed = rule.length;
    return codePoint;
}

}  // namespace

uint32_t Utf16Next(const char16_t* text, size_t count, size_t* at) {
    uint32_t unit = text[*at];
    *at += 1;
    if (IsLowSurrogate(unit))
        return UnpairedSurrogate;
    if (!IsHighSurrogate(unit))
        return unit;
    if (*at == count || !IsLowSurrogate(text[*at]))
        return UnpairedSurrogate;
    uint32_t low = text[*at];
    *at += 1;
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

size_t Utf8Put(uint32_t codePoint, uint8_t out[4]) {
    if (codePoint < 0x80) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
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
        size_t units = codePoint == IllFormed ? consumed : codePoint >= 0x10000 ? 2 : 1;
        if (written + units >= roomCount)
            break;
        if (codePoint == IllFormed) {
            for (size_t i = 0; i < consumed; i++)
                room[written++] = static_cast<char16_t>(EscapedByteBase + bytes[i]);
        } else if (units == 2) {
            room[written++] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            room[written++] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            room[written++] = static_cast<char16_t>(codePoint);
        }
        bytes += consumed;
    }
    room[written] = 0;
    return written;
}
