// The OBEX framing that the benchmark's load client and its reference
// responder share: packet sizes, codes, big-endian integers, whole-packet
// receive and a header walk.
//
// OBEX integers are big-endian; every packet starts with its opcode (or
// response code) and a 16-bit length that counts the whole packet.
#pragma once

#include <cstdint>

constexpr uint32_t PacketRoom = 16384;  // receive buffer, and the maxPacket both sides use
constexpr uint32_t BodyPrefix = 6;      // response code and length, Body id and length
constexpr uint32_t ConnectionIdValue = 100;

extern const uint8_t FolderBrowsingUuid[16];

enum : uint8_t {
    OpConnect = 0x80,
    OpPut = 0x02,
    OpGet = 0x03,
    OpFinal = 0x80,
    RspContinue = 0x90,
    RspSuccess = 0xA0,
    RspBadRequest = 0xC0,
    RspNotFound = 0xC4,
    RspInternalError = 0xD0,
    HdrName = 0x01,
    HdrTarget = 0x46,
    HdrBody = 0x48,
    HdrEndOfBody = 0x49,
    HdrWho = 0x4A,
    HdrLength = 0xC3,
    HdrConnectionId = 0xCB,
};

double Now();
void Put16(uint8_t* at, uint32_t value);
void Put32(uint8_t* at, uint32_t value);
// Every byte out, or false.
bool SendAll(int fd, const uint8_t* bytes, uint32_t count);
// One packet into room (PacketRoom bytes): its 3-byte start, then the rest.
// Its length, or 0 when the link ends or the packet does not fit.
uint32_t PacketReceive(int fd, uint8_t* room);
// Finds header id among the headers from start on; its data and their length
// (a four-byte header: 4) through the out-parameters.
bool HeaderFind(const uint8_t* packet, uint32_t length, uint32_t start, uint8_t id, const uint8_t** data,
                uint32_t* dataLength);
