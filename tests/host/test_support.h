// Helpers of the host tests: a temporary folder, whole-file reads and
// writes, and a byte comparison that prints both sides in hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

inline std::string Hex(const Bytes& bytes) {
    return Hex(bytes.data(), bytes.size());
}

inline ::testing::AssertionResult BytesEqual(const Bytes& expected, const uint8_t* actual, size_t size) {
    if (expected.size() == size && (size == 0 || memcmp(expected.data(), actual, size) == 0))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << Hex(expected) << "\n  actual " << Hex(actual, size);
}

inline std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes a new file and renames it over the old one, as an editor saves.
inline void FileWrite(const std::string& path, const std::string& text) {
    {
        std::ofstream file(path + ".new", std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::filesystem::rename(path + ".new", path);
}

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fvhost-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test
