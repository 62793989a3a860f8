/*
 * Answers the settings code's device calls from one global record, which tests change to arrange a
 * missing device, a failed activation or a refused request. Opening and activating hand out the
 * same made-up handle; control calls on it are logged in order and closes are counted. FakeReset
 * has to run first in each test, as the record outlives a test.
 */
#include "fake_service.h"

#include <dlfcn.h>

#include <cstring>
#include <string_view>

FakeService fake;

namespace {

constexpr FvHandle FakeDevice = 0x7F00F00D;

}  // namespace

void FakeReset(ServiceConfig stored) {
    // Replaces the whole record, so flags set before this call are lost along with the log and
    // counters.
    fake = FakeService{true, false, false, false, stored, {}, 0, 0, 0};
}

extern "C" {

FvHandle FvCreateFile(const char16_t* name, uint32_t access, uint32_t share, void* security,
                      uint32_t disposition, uint32_t attributes, FvHandle templateFile) {
    (void)security;
    (void)templateFile;
    // Only the device, opened for device control alone (no data access), is there.
    if (name == nullptr || std::u16string_view(name) != u"FVO0:" || access != 0 || share != 3 ||
        disposition != 3 || attributes != 0x80 || !fake.deviceExists) {
        return FvInvalidHandle;
    }
    // Counts successful opens only, whereas activations counts attempts, refused ones included.
    fake.opens++;
    return FakeDevice;
}

FvHandle FvActivateService(const char16_t* name, uint32_t clientValue) {
    fake.activations++;
    if (name == nullptr || std::u16string_view(name) != u"Services\\fvobexsvc" || clientValue != 0 ||
        !fake.activationWorks) {
        return 0;
    }
    return FakeDevice;
}

int FvDeviceIoControl(FvHandle device, uint32_t code, const void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned, void* overlapped) {
    (void)overlapped;
    if (device != FakeDevice) {
        return 0;
    }
    FakeCall call{code, {0, 0, 0}};
    int result = 1;
    switch (code) {
    case CtlGetConfig:
        if (fake.getFails || output == nullptr || outputLength != 12) {
            // A failing device may still have scribbled on the output.
            if (output != nullptr) {
                // A caller that used the output despite the failure would show 0x5A5A5A5A in its
                // settings instead of plausible zeros.
                std::memset(output, 0x5A, outputLength);
            }
            result = 0;
            break;
        }
        std::memcpy(output, &fake.stored, 12);
        if (bytesReturned != nullptr) {
            *bytesReturned = 12;
        }
        break;
    case CtlSetConfig:
        if (input == nullptr || inputLength != 12) {
            result = 0;
            break;
        }
        // Copied before the refusal check, so the log shows what a refused call carried while
        // stored stays as it was.
        std::memcpy(&call.record, input, 12);
        if (fake.setFails) {
            result = 0;
            break;
        }
        fake.stored = call.record;
        break;
    case CtlStart:
    case CtlStop:
        break;
    default:
        result = 0;
    }
    // Refused and unknown codes are logged too; only a call on a foreign handle is not.
    fake.calls.push_back(call);
    return result;
}

int FvCloseHandle(FvHandle handle) {
    if (handle == FakeDevice) {
        fake.closes++;
        return 1;
    }
    using Close = int (*)(FvHandle);
    // RTLD_NEXT looks past this definition to the platform's own; a plain call would recurse.
    static Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "FvCloseHandle"));
    return real != nullptr ? real(handle) : 0;
}

}  // extern "C"
