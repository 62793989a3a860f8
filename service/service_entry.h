// The five entry points that the service host calls, and the control codes
// of FVO_IOControl: device type 0x0104 in the upper 16 bits, function
// number times 4 below (buffered, any access).
#pragma once

#include <cstdint>

enum : uint32_t {
    CtlStart = 0x01040004,      // function 1: start when not running
    CtlStop = 0x01040008,       // function 2
    CtlRestart = 0x0104000C,    // function 3: stop, then start afresh
    CtlStatus = 0x01040020,     // function 8: out 4 bytes, 0 stopped / 1 running
    CtlSetConfig = 0x01040FA0,  // function 1000: in the 12-byte ServiceConfig
    CtlGetConfig = 0x01040FA4,  // function 1001: out the 12-byte ServiceConfig
};

extern "C" {
uint32_t FVO_Init(uintptr_t context);
uint32_t FVO_Deinit(uintptr_t deviceContext);
uintptr_t FVO_Open(uintptr_t deviceContext, uint32_t access, uint32_t shareMode);
uint32_t FVO_Close(uintptr_t openContext);
// 1 on success, 0 on failure; only an unknown code sets the last error (87).
uint32_t FVO_IOControl(uintptr_t openContext, uint32_t code, const uint8_t* input, uint32_t inputLength,
                       uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned);
}
