// The SDP service record that advertises the server as OBEX File Transfer,
// and its registration and deletion through the platform.
#pragma once

#include <cstdint>

constexpr uint32_t ServiceRecordSize = 77;
constexpr uint32_t ServiceRecordChannelOffset = 26;  // RFCOMM server channel, low 8 bits

extern const uint8_t ServiceRecordTemplate[ServiceRecordSize];

// The template with the channel's low 8 bits in byte 26.
void ServiceRecordBuild(uint32_t channel, uint8_t* record);

// Registers the record for channel; on success writes the handle that the
// platform gave and returns true.
bool ServiceRecordRegister(uint32_t channel, uint32_t* handle);
// Deletes the record registered under handle. The result is not examined by
// the caller: nothing is left to do when the platform refuses.
void ServiceRecordDelete(uint32_t handle);
