// The real platform layer (libFVOSDEP.so) over a temporary served root, for
// engine tests that act on real files: one folder per test process,
// <tmp>/root served as "\" and its sibling <tmp>/outside, which no request
// may ever reach. Each test starts with an empty root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "packets.h"

class ServedRoot {
public:
    // The process's served root; FVO_ROOT names it before the platform layer
    // is first called.
    static ServedRoot& Get() {
        static ServedRoot root;
        return root;
    }

    std::filesystem::path Top() const { return top_; }
    std::filesystem::path Root() const { return top_ / "root"; }
    std::filesystem::path Outside() const { return top_ / "outside"; }

    // Empties the root and the outside folder.
    void Clear() const {
        std::error_code error;
        for (const auto& folder : {Root(), Outside()})
            for (const auto& entry : std::filesystem::directory_iterator(folder, error))
                std::filesystem::remove_all(entry.path(), error);
    }

private:
    ServedRoot() {
        char pattern[] = "/tmp/fvengine-XXXXXX";
        top_ = mkdtemp(pattern);
        std::filesystem::create_directory(Root());
        std::filesystem::create_directory(Outside());
        setenv("FVO_ROOT", Root().c_str(), 1);
    }
    ~ServedRoot() {
        std::error_code error;
        std::filesystem::remove_all(top_, error);
    }

    std::filesystem::path top_;
};

inline void WriteFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's content that shows where each byte came from.
inline Bytes Pattern(size_t size, uint8_t seed = 0) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t(i * 7 + i / 251 + seed);
    return data;
}

// A session whose platform layer is the real one over the served root.
class RealRootTest : public SessionTest {
protected:
    void SetUp() override {
        ServedRoot::Get().Clear();
        saved_ = osImports;
        ASSERT_TRUE(OsImportsBind(FVOSDEP_Ordinals));
        SessionTest::SetUp();
    }
    void TearDown() override {
        SessionTest::TearDown();
        osImports = saved_;
    }

    std::filesystem::path Root() const { return ServedRoot::Get().Root(); }
    std::filesystem::path Outside() const { return ServedRoot::Get().Outside(); }

    // Every name in a folder beneath the root, hidden ones included: what a
    // transfer left behind.
    std::set<std::string> Entries(const std::filesystem::path& relative = {}) const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Root() / relative))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Hidden temporaries anywhere beneath the root: none may stay after a
    // transfer, however it ended.
    size_t Temporaries() const {
        size_t found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
            found += entry.path().filename().string().rfind(".fvo-partial-", 0) == 0;
        return found;
    }

    // CONNECT with the peer's largest packet; maxPacket becomes it.
    void Connect(uint16_t clientMax) {
        ASSERT_EQ(Send(ConnectPacket(clientMax))[0], ObexSuccess);
        ASSERT_EQ(session->maxPacket, clientMax);
    }

    // Sends final GETs with no headers until the answer is not Continue, as
    // a peer does after the opening answer. Each data answer must hold one
    // Body and fill maxPacket while enough bytes remain; the object's bytes
    // are returned and the last answer is in last.
    Bytes Receive(uint32_t size) {
        Bytes object;
        while (Send(Packet(0x83))[0] == ObexContinue) {
            size_t piece = std::min<size_t>(size - object.size(), session->maxPacket - 6);
            if (piece == 0) {
                ADD_FAILURE() << "Continue after the last byte";
                break;
            }
            EXPECT_EQ(last.size(), piece + 6) << "after " << object.size() << " bytes";
            if (last.size() < 6 || last[3] != 0x48)
                break;
            EXPECT_EQ(last[1] << 8 | last[2], int(last.size()));
            EXPECT_EQ(last[4] << 8 | last[5], int(last.size() - 3));
            object.insert(object.end(), last.begin() + 6, last.end());
        }
        return object;
    }

private:
    OsImports saved_{};
};

// A data answer of a GET: Continue with one Body.
inline Bytes DataAnswer(const uint8_t* data, size_t n) {
    Bytes answer = {ObexContinue, uint8_t((n + 6) >> 8), uint8_t(n + 6), 0x48, uint8_t((n + 3) >> 8), uint8_t(n + 3)};
    answer.insert(answer.end(), data, data + n);
    return answer;
}

// The opening answer of a GET: Continue with the object's Length.
inline Bytes LengthAnswer(uint32_t size) {
    return {ObexContinue, 0x00, 0x08, 0xC3, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
}

// The last answer of a GET: Success with an empty End of Body.
inline const Bytes EndAnswer = {ObexSuccess, 0x00, 0x06, 0x49, 0x00, 0x03};

// The listing Type with its NUL.
inline const Bytes ListingType = {'x', '-', 'o', 'b', 'e', 'x', '/', 'f', 'o', 'l', 'd', 'e',
                                  'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g', 0};
