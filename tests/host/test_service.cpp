// A service library for the host tests: the five entry points, each call
// appended as a line to the file named by FVTEST_LOG, and a few control
// codes with answers that the tests can check.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fvplatform.h"

namespace {

// The exported functions hand fixed tokens along: FVO_Init returns 0x1234, which FVO_Open and
// FVO_Deinit compare, and FVO_Open returns 0x5678, which FVO_Close compares. A wrong token is not
// refused; it only changes the logged text, so the log shows both the order of calls and what was
// passed. The one state kept between control calls is config, shared by all opens.
constexpr uint32_t CodeStart = 0x01040004;
constexpr uint32_t CodeStop = 0x01040008;
constexpr uint32_t CodeRestart = 0x0104000C;
constexpr uint32_t CodeStatus = 0x01040020;     // 4 bytes out: 1
constexpr uint32_t CodeSetConfig = 0x01040FA0;  // 12 bytes in, kept in memory
constexpr uint32_t CodeGetConfig = 0x01040FA4;  // 12 bytes out, 1 1 1 at first
constexpr uint32_t CodeEcho = 0x00220004;       // copies the input into the output

uint32_t config[3] = {1, 1, 1};

// Opens and closes the log for each line, so no descriptor stays open between calls. Without
// FVTEST_LOG, or if the file cannot be opened, the line is dropped silently.
void Record(const char* line) {
    const char* path = getenv("FVTEST_LOG");
    if (path == nullptr)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const size_t length = strlen(line);
    // A partly written line ends the process with status 99. _exit skips destructors, so Unload
    // adds nothing after it.
    if (write(fd, line, length) != static_cast<ssize_t>(length) || write(fd, "\n", 1) != 1)
        _exit(99);
    close(fd);
}

// Runs when the library is unloaded or the process exits normally.
__attribute__((destructor)) void Unload() {
    Record("unload");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t FVO_Init(uintptr_t) {
    Record("init");
    // Only the variable's presence counts, so even an empty value makes init return 0.
    return getenv("FVTEST_INIT_FAIL") != nullptr ? 0 : 0x1234;
}

__attribute__((visibility("default"))) uint32_t FVO_Deinit(uintptr_t deviceContext) {
    Record(deviceContext == 0x1234 ? "deinit" : "deinit with a wrong context");
    return 1;
}

__attribute__((visibility("default"))) uintptr_t FVO_Open(uintptr_t deviceContext, uint32_t, uint32_t) {
    Record(deviceContext == 0x1234 ? "open" : "open with a wrong context");
    return 0x5678;
}

__attribute__((visibility("default"))) uint32_t FVO_Close(uintptr_t openContext) {
    Record(openContext == 0x5678 ? "close" : "close with a wrong context");
    return 1;
}

__attribute__((visibility("default"))) uint32_t FVO_IOControl(uintptr_t, uint32_t code, const uint8_t* input,
                                                              uint32_t inputLength, uint8_t* output,
                                                              uint32_t outputLength, uint32_t* bytesReturned) {
    char line[32];
    snprintf(line, sizeof(line), "ioctl %08x", code);
    Record(line);
    if (code == CodeStatus) {
        // The length must match exactly; a larger buffer is refused too.
        if (output == nullptr || outputLength != 4)
            return 0;
        const uint32_t running = 1;
        memcpy(output, &running, 4);
        if (bytesReturned != nullptr)
            *bytesReturned = 4;
        return 1;
    }
    // These succeed without touching bytesReturned.
    if (code == CodeStart || code == CodeStop || code == CodeRestart)
        return 1;
    if (code == CodeSetConfig) {
        if (input == nullptr || inputLength != sizeof(config))
            return 0;
        memcpy(config, input, sizeof(config));
        if (bytesReturned != nullptr)
            *bytesReturned = 0;
        return 1;
    }
    if (code == CodeGetConfig) {
        if (output == nullptr || outputLength != sizeof(config))
            return 0;
        memcpy(output, config, sizeof(config));
        if (bytesReturned != nullptr)
            *bytesReturned = sizeof(config);
        return 1;
    }
    if (code == CodeEcho) {
        if (input == nullptr) {
            // No input: the count says what length came with none.
            if (bytesReturned != nullptr)
                *bytesReturned = inputLength;
            return 1;
        }
        // The shorter length wins: 10 bytes in with room for 4 copies 4 and reports 4.
        const uint32_t count = inputLength < outputLength ? inputLength : outputLength;
        // With a count of 0 the output may be null, so memcpy is not called.
        if (count > 0)
            memcpy(output, input, count);
        if (bytesReturned != nullptr)
            *bytesReturned = count;
        return 1;
    }
    // Only an unknown code sets the last error; the refusals above return 0 without it.
    FvSetLastError(FvErrorInvalidParameter);
    return 0;
}

}  // extern "C"
