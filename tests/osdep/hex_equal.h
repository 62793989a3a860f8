// Equality checks for byte and host-text buffers that print both sides in
// hex, so a failure shows exactly which unit differs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Writes each unit as lowercase hex followed by a space, two digits for one-byte units and four
// for wider ones, so U+00E9 held as a char16_t gives 00e9. An empty buffer gives a visible word
// instead of nothing.
template <typename Unit>
std::string HexOf(const Unit* data, size_t count) {
    std::string text;
    // Four digits, a space and the NUL take six bytes, so eight are enough for Bytes and char16_t
    // units.
    char piece[8];
    for (size_t i = 0; i < count; i++) {
        snprintf(piece, sizeof piece, sizeof(Unit) == 1 ? "%02x " : "%04x ", static_cast<unsigned>(data[i]));
        text += piece;
    }
    return text.empty() ? "(empty)" : text;
}

template <typename Unit>
::testing::AssertionResult UnitsEqual(const std::vector<Unit>& expected, const Unit* actual, size_t count) {
    // The sizes are compared first because std::equal reads expected.size() units from actual,
    // which may hold fewer.
    if (expected.size() == count && std::equal(expected.begin(), expected.end(), actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  expected: " << HexOf(expected.data(), expected.size())
                                         << "\n  actual:   " << HexOf(actual, count);
}

inline ::testing::AssertionResult BytesEqual(const Bytes& expected, const uint8_t* actual, size_t count) {
    return UnitsEqual(expected, actual, count);
}

inline ::testing::AssertionResult TextEqual(const std::u16string& expected, const char16_t* actual, size_t count) {
    return UnitsEqual(std::vector<char16_t>(expected.begin(), expected.end()), actual, count);
}

// NUL-terminated host text against the expected characters.
inline ::testing::AssertionResult TextEqual(const std::u16string& expected, const char16_t* actual) {
    // The scan has no bound, so actual must hold a NUL.
    size_t count = 0;
    while (actual[count])
        count++;
    return TextEqual(expected, actual, count);
}
