// Byte-buffer equality for tests, printing both buffers in hex on failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Vectors are equal only if both size and contents match; otherwise the failure message puts the
// two dumps on lines of their own, padded so that bytes at the same index line up.
inline std::string BytesHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for a space, two digits and the NUL.
    char digits[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        snprintf(digits, sizeof(digits), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

inline testing::AssertionResult BytesEqual(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "\n  actual:   " << BytesHex(actual) << "\n  expected: " << BytesHex(expected);
}
