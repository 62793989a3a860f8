/*
 * Gives each thread its own error number, zero until set.
 */
#include "fvplatform.h"

namespace {
thread_local uint32_t lastError = FvErrorSuccess;
}

uint32_t FvGetLastError(void) {
    return lastError;
}

void FvSetLastError(uint32_t error) {
    lastError = error;
}
