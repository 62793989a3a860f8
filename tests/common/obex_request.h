// Request packets for the tests that talk to the service over a socket
// (tests/service in-process, tests/e2e against the installed host).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Connection Id 100, the one CONNECT grants.
inline const Bytes ConnectionIdHeader = {0xCB, 0x00, 0x00, 0x00, 0x64};

// Name header of an ASCII name, UTF-16 big-endian with its NUL.
inline Bytes NameHeader(const std::string& name) {
    Bytes header = {0x01, 0x00, 0x00};
    for (char c : name) {
        header.push_back(0x00);
        header.push_back(uint8_t(c));
    }
    header.push_back(0x00);
    header.push_back(0x00);
    header[1] = uint8_t(header.size() >> 8);
    header[2] = uint8_t(header.size());
    return header;
}

// Body (0x48) or End of Body (0x49) header.
inline Bytes BodyHeader(uint8_t id, const std::string& bytes) {
    Bytes header(bytes.size() + 3);
    header[0] = id;
    header[1] = uint8_t(header.size() >> 8);
    header[2] = uint8_t(header.size());
    std::copy(bytes.begin(), bytes.end(), header.begin() + 3);
    return header;
}

// A request of the opcode with these byte runs (headers, or SETPATH's flags
// and constants) after it, its length field set.
inline Bytes Request(uint8_t opcode, const std::vector<Bytes>& headers) {
    Bytes packet = {opcode, 0x00, 0x00};
    for (const Bytes& header : headers)
        packet.insert(packet.end(), header.begin(), header.end());
    packet[1] = uint8_t(packet.size() >> 8);
    packet[2] = uint8_t(packet.size());
    return packet;
}

// A PUT of the bytes under the name in packets of at most pieceSize body
// bytes: Name and Length in the first, End of Body in the last (final).
inline std::vector<Bytes> PutPackets(const std::string& name, const std::string& bytes, size_t pieceSize) {
    std::vector<Bytes> packets;
    size_t at = 0;
    do {
        const size_t piece = std::min(pieceSize, bytes.size() - at);
        const bool last = at + piece == bytes.size();
        std::vector<Bytes> headers = {ConnectionIdHeader};
        if (at == 0) {
            headers.push_back(NameHeader(name));
            const uint32_t size = uint32_t(bytes.size());
            headers.push_back({0xC3, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
        }
        headers.push_back(BodyHeader(last ? 0x49 : 0x48, bytes.substr(at, piece)));
        packets.push_back(Request(last ? 0x82 : 0x02, headers));
        at += piece;
    } while (at < bytes.size());
    return packets;
}
