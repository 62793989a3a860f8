// The five entry points that the service host calls; the control codes of
// FVO_IOControl are in fvobexsvc_control.h.
#pragma once

#include <cstdint>

#include "fvobexsvc_control.h"

extern "C" {
uint32_t FVO_Init(uintptr_t context);
uint32_t FVO_Deinit(uintptr_t deviceContext);
uintptr_t FVO_Open(uintptr_t deviceContext, uint32_t access, uint32_t shareMode);
uint32_t FVO_Close(uintptr_t openContext);
// 1 on success, 0 on failure; only an unknown code sets the last error (87).
uint32_t FVO_IOControl(uintptr_t openContext, uint32_t code, const uint8_t* input, uint32_t inputLength,
                       uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned);
}
