// Helpers for the engine tests: a request packet builder, a byte comparison
// that prints both sides in hex, a session fixture and a fake platform layer
// bound into osImports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Hex text and comparison.

inline std::string Hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

inline std::string Hex(const Bytes& bytes) {
    return Hex(bytes.data(), bytes.size());
}

inline ::testing::AssertionResult BytesEqual(const Bytes& expected, const uint8_t* actual, size_t length) {
    if (length == expected.size() && std::equal(expected.begin(), expected.end(), actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  expected (" << expected.size() << "): " << Hex(expected)
                                         << "\n  actual   (" << length << "): " << Hex(actual, length);
}

inline ::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual) {
    return BytesEqual(expected, actual.data(), actual.size());
}

// ---------------------------------------------------------------------------
// Request packets: operation code, length field (filled in by Build unless
// overridden), fixed prefix bytes, then headers of any encoding.

class Packet {
public:
    explicit Packet(uint8_t opcode) : bytes_{opcode, 0, 0} {}

    // Bytes that follow the length field before the headers (CONNECT:
    // version, flags, largest packet; SETPATH: flags, constants).
    Packet& Prefix(std::initializer_list<uint8_t> bytes) { return Raw(bytes); }

    // Unicode text header: big-endian UTF-16, with a terminating NUL unless
    // withNul is false.
    Packet& Text(uint8_t id, std::u16string_view text, bool withNul = true) {
        Bytes data;
        for (char16_t unit : text) {
            data.push_back(uint8_t(unit >> 8));
            data.push_back(uint8_t(unit));
        }
        if (withNul) {
            data.push_back(0);
            data.push_back(0);
        }
        return Sized(id, data);
    }

    // Byte-sequence header (also a text header given as raw data bytes).
    Packet& Sized(uint8_t id, const Bytes& data) {
        uint32_t size = uint32_t(data.size()) + 3;
        bytes_.push_back(id);
        bytes_.push_back(uint8_t(size >> 8));
        bytes_.push_back(uint8_t(size));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }

    Packet& OneByte(uint8_t id, uint8_t value) { return Raw({id, value}); }

    Packet& FourByte(uint8_t id, uint32_t value) {
        return Raw({id, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
    }

    // Anything at all, for malformed headers.
    Packet& Raw(std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes)
            bytes_.push_back(byte);
        return *this;
    }
    Packet& Raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Declares a length other than the real one.
    Packet& DeclaredLength(uint16_t length) {
        declared_ = length;
        hasDeclared_ = true;
        return *this;
    }

    Bytes Build() const {
        Bytes out = bytes_;
        uint32_t length = hasDeclared_ ? declared_ : uint32_t(out.size());
        out[1] = uint8_t(length >> 8);
        out[2] = uint8_t(length);
        return out;
    }

    operator Bytes() const { return Build(); }

private:
    Bytes bytes_;
    uint16_t declared_ = 0;
    bool hasDeclared_ = false;
};

// The folder-browsing Target and a valid CONNECT for it.
inline const Bytes FolderBrowsingTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                           0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

inline Bytes ConnectPacket(uint16_t clientMax = 0x4000) {
    return Packet(0x80).Prefix({0x10, 0x00, uint8_t(clientMax >> 8), uint8_t(clientMax)}).Sized(0x46, FolderBrowsingTarget);
}

// SETPATH with the given flags and constants byte 0.
inline Packet SetPathPacket(uint8_t flags) {
    Packet packet(0x85);
    packet.Prefix({flags, 0x00});
    return packet;
}

// ---------------------------------------------------------------------------
// A fake platform layer. While a FakeOs lives, osImports calls the
// std::function members below; tests replace the ones they need. Defaults:
// textFromWire converts as the platform does (refusing every surrogate),
// nameCheck accepts, listEntrySize finds no size (NotFound), the closes and
// the commit succeed, every other call fails with OsFailed. Every call is
// recorded in calls ("listOpen \Docs\").

struct FakeOs {
    std::function<OsStatus(const uint8_t*, uint32_t, char16_t*, uint32_t*)> textFromWire = WireToHost;
    std::function<OsStatus(OsList*, uint64_t*)> listEntrySize = [](OsList*, uint64_t*) {
        return OsStatus(OsNotFound);
    };
    std::function<OsStatus(const char16_t*, int32_t, uint8_t*, uint32_t*)> textToUtf8 =
        [](const char16_t*, int32_t, uint8_t*, uint32_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(void*, const char16_t*, uint32_t, OsFile**)> fileOpen =
        [](void*, const char16_t*, uint32_t, OsFile**) { return OsStatus(OsFailed); };
    std::function<OsStatus(OsFile*)> fileClose = [](OsFile*) { return OsStatus(OsOk); };
    std::function<OsStatus(OsFile*, uint32_t*)> fileSize = [](OsFile*, uint32_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(OsFile*)> fileCommit = [](OsFile*) { return OsStatus(OsOk); };
    std::function<OsStatus(OsFile*, uint64_t*)> fileSize64 = [](OsFile*, uint64_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(OsFile*, void*, uint32_t, uint32_t*)> fileRead =
        [](OsFile*, void*, uint32_t, uint32_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(OsFile*, const void*, uint32_t, uint32_t*)> fileWrite =
        [](OsFile*, const void*, uint32_t, uint32_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(const char16_t*)> folderRemove = [](const char16_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(const char16_t*)> folderCreate = [](const char16_t*) { return OsStatus(OsFailed); };
    std::function<OsStatus(const char16_t*, OsList**)> listOpen = [](const char16_t*, OsList**) {
        return OsStatus(OsFailed);
    };
    std::function<OsStatus(OsList*, DirEntry*)> listNext = [](OsList*, DirEntry*) { return OsStatus(OsNotFound); };
    std::function<OsStatus(OsList*)> listClose = [](OsList*) { return OsStatus(OsOk); };
    std::function<OsStatus(const char16_t*)> fileDelete = [](const char16_t*) { return OsStatus(OsFailed); };
    std::function<int32_t(const char16_t*, const char16_t*)> nameCheck = [](const char16_t*, const char16_t*) {
        return int32_t(1);
    };
    std::function<int32_t(const FileTime*, char16_t*)> timeFormat = [](const FileTime*, char16_t* room) {
        room[0] = 0;
        return int32_t(0);
    };

    std::vector<std::string> calls;

    FakeOs() : saved_(osImports) {
        current = this;
        osImports = OsImports{
            [](const uint8_t* w, uint32_t n, char16_t* r, uint32_t* c) { return current->textFromWire(w, n, r, c); },
            [](OsList* l, uint64_t* s) { return current->listEntrySize(l, s); },
            [](const char16_t* t, int32_t n, uint8_t* r, uint32_t* c) { return current->textToUtf8(t, n, r, c); },
            [](void* x, const char16_t* p, uint32_t m, OsFile** h) {
                current->Record("fileOpen", p);
                return current->fileOpen(x, p, m, h);
            },
            [](OsFile* f) {
                current->Record("fileClose");
                return current->fileClose(f);
            },
            [](OsFile* f, uint32_t* s) { return current->fileSize(f, s); },
            [](OsFile* f) {
                current->Record("fileCommit");
                return current->fileCommit(f);
            },
            [](OsFile* f, uint64_t* s) { return current->fileSize64(f, s); },
            [](OsFile* f, void* d, uint32_t n, uint32_t* c) { return current->fileRead(f, d, n, c); },
            [](OsFile* f, const void* s, uint32_t n, uint32_t* c) { return current->fileWrite(f, s, n, c); },
            [](const char16_t* p) {
                current->Record("folderRemove", p);
                return current->folderRemove(p);
            },
            [](const char16_t* p) {
                current->Record("folderCreate", p);
                return current->folderCreate(p);
            },
            [](const char16_t* p, OsList** l) {
                current->Record("listOpen", p);
                return current->listOpen(p, l);
            },
            [](OsList* l, DirEntry* e) { return current->listNext(l, e); },
            [](OsList* l) {
                current->Record("listClose");
                return current->listClose(l);
            },
            [](const char16_t* p) {
                current->Record("fileDelete", p);
                return current->fileDelete(p);
            },
            [](const char16_t* n, const char16_t* t) {
                current->Record("nameCheck", n);
                return current->nameCheck(n, t);
            },
            [](const FileTime* t, char16_t* r) { return current->timeFormat(t, r); },
        };
    }
    ~FakeOs() {
        osImports = saved_;
        current = nullptr;
    }
    FakeOs(const FakeOs&) = delete;
    FakeOs& operator=(const FakeOs&) = delete;

    // The platform's conversion: big-endian UTF-16 to host units, every
    // surrogate refused, NoMemory when the room is too small.
    static OsStatus WireToHost(const uint8_t* wire, uint32_t byteCount, char16_t* room, uint32_t* count) {
        if (byteCount % 2 || !count)
            return OsBadArgument;
        uint32_t n = 0;
        for (uint32_t i = 0; i < byteCount; i += 2) {
            char16_t unit = char16_t(wire[i] << 8 | wire[i + 1]);
            if (unit >= 0xD800 && unit <= 0xDFFF)
                return OsBadArgument;
            if (room) {
                if (n >= *count)
                    return OsNoMemory;
                room[n] = unit;
            }
            ++n;
        }
        *count = n;
        return OsOk;
    }

    void Record(const char* what, const char16_t* path = nullptr) {
        std::string line = what;
        if (path) {
            line += ' ';
            line += Utf8(path);
        }
        calls.push_back(line);
    }

    // ASCII view of host text, enough for test names and paths.
    static std::string Utf8(const char16_t* text) {
        std::string out;
        for (; *text; ++text)
            out += *text < 0x80 ? char(*text) : '?';
        return out;
    }

    inline static FakeOs* current = nullptr;

private:
    OsImports saved_;
};

// ---------------------------------------------------------------------------
// A session rooted at "\" with the transport's 16384-byte buffer, and the
// last response it produced.

class SessionTest : public ::testing::Test {
protected:
    static constexpr char16_t Root[] = u"\\";

    void SetUp() override { ASSERT_EQ(ObexSessionCreate(&session, Root, 16384), OsOk); }
    void TearDown() override {
        ObexHeapFailAt(0);
        ObexSessionDestroy(session);
    }

    // Hands one packet to the engine; the response is kept in last.
    const Bytes& Send(const Bytes& packet) {
        last.clear();
        uint32_t declared = ObexDeclaredLength(packet);
        if (declared > packet.size()) {
            ADD_FAILURE() << "the transport never passes more than it read";
            return last;
        }
        const uint8_t* response = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ObexHandleRequest(session, packet.data(), declared, &response, &length), OsOk);
        last.assign(response, response + length);
        return last;
    }

    // The packet's own length field, as the transport passes it.
    static uint32_t ObexDeclaredLength(const Bytes& packet) { return uint32_t(packet[1]) << 8 | packet[2]; }

    std::u16string Folder() const { return session->currentFolder; }

    ObexSession* session = nullptr;
    Bytes last;
};

// The 3-byte response of a code.
inline Bytes Answer(uint8_t code) {
    return {code, 0x00, 0x03};
}
