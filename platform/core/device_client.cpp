// The client side of the service's device ("FVO0:"): each handle is one
// connection to the service host of this state folder, which holds the
// device open while the connection lasts. Calls on one handle take turns.
#include "device_client.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "control_protocol.h"
#include "handles.h"
#include "text_utf8.h"

namespace {

struct DeviceObject : HandleObject {
    explicit DeviceObject(int f) : HandleObject(HandleKind::Device), fd(f) {}
    // The last user of a closed handle closes the device and then the
    // connection, so FVO_Close has run once the close returns.
    ~DeviceObject() override {
        ControlRequest request = {};
        request.operation = static_cast<uint32_t>(ControlOperation::Close);
        ControlReply reply;
        std::vector<uint8_t> payload;
        ControlExchange(fd, request, {}, &reply, &payload);
        close(fd);
        pthread_mutex_destroy(&lock);
    }
    const int fd;                                    // the control connection
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // one exchange at a time
};

}  // namespace

FvHandle DeviceHandleOpen(int fd, const std::string& name, uint32_t access, uint32_t share) {
    ControlRequest request = {};
    request.operation = static_cast<uint32_t>(ControlOperation::Open);
    request.access = access;
    request.share = share;
    request.inputLength = static_cast<uint32_t>(name.size());
    ControlReply reply = {};
    std::vector<uint8_t> payload;
    if (!ControlExchange(fd, request, std::vector<uint8_t>(name.begin(), name.end()), &reply, &payload) ||
        reply.result == 0) {
        close(fd);
        FvSetLastError(reply.result == 0 && reply.lastError != 0 ? reply.lastError : FvErrorFileNotFound);
        return FvInvalidHandle;
    }
    std::shared_ptr<DeviceObject> device(new (std::nothrow) DeviceObject(fd));
    if (!device) {
        close(fd);
        FvSetLastError(FvErrorNotEnoughMemory);
        return FvInvalidHandle;
    }
    const FvHandle handle = HandleAdd(device);
    if (handle == 0) {
        FvSetLastError(FvErrorNotEnoughMemory);
        return FvInvalidHandle;  // the device closes as it goes
    }
    return handle;
}

FvHandle FvCreateFile(const char16_t* name, uint32_t access, uint32_t share, void* /*security*/,
                      uint32_t /*disposition*/, uint32_t /*attributes*/, FvHandle /*templateFile*/) {
    // Only devices are served here: a short name that ends in ':'.
    std::string device;
    if (name == nullptr || !TextToUtf8(name, &device) || device.size() < 2 || device.back() != ':' ||
        device.find_first_of("/\\") != std::string::npos) {
        FvSetLastError(FvErrorFileNotFound);
        return FvInvalidHandle;
    }
    const int fd = ControlConnect();
    if (fd < 0) {
        FvSetLastError(FvErrorFileNotFound);  // no host: no device either
        return FvInvalidHandle;
    }
    return DeviceHandleOpen(fd, device, access, share);
}

int FvDeviceIoControl(FvHandle handle, uint32_t code, const void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned, void* overlapped) {
    std::shared_ptr<HandleObject> object = HandleGet(handle, HandleKind::Device);
    if (!object) {
        FvSetLastError(FvErrorInvalidHandle);
        return 0;
    }
    if (overlapped != nullptr || inputLength > ControlPayloadLimit || outputLength > ControlPayloadLimit) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    DeviceObject& device = static_cast<DeviceObject&>(*object);
    ControlRequest request = {};
    request.operation = static_cast<uint32_t>(ControlOperation::IoControl);
    request.code = code;
    request.flags = (input != nullptr ? ControlInputGiven : 0) | (output != nullptr ? ControlOutputGiven : 0) |
                    (bytesReturned != nullptr ? ControlCountGiven : 0);
    request.bytesReturned = bytesReturned != nullptr ? *bytesReturned : 0;
    request.inputLength = inputLength;
    request.outputLength = outputLength;
    std::vector<uint8_t> payload;
    if (input != nullptr)
        payload.assign(static_cast<const uint8_t*>(input), static_cast<const uint8_t*>(input) + inputLength);
    if (output != nullptr)
        payload.insert(payload.end(), static_cast<uint8_t*>(output), static_cast<uint8_t*>(output) + outputLength);

    ControlReply reply;
    std::vector<uint8_t> answer;
    pthread_mutex_lock(&device.lock);
    const bool answered = ControlExchange(device.fd, request, payload, &reply, &answer);
    pthread_mutex_unlock(&device.lock);
    const size_t expected = output != nullptr ? outputLength : 0;
    if (!answered || answer.size() != expected) {
        FvSetLastError(FvErrorDeviceNotConnected);
        return 0;
    }
    if (expected > 0)
        memcpy(output, answer.data(), expected);
    if (bytesReturned != nullptr)
        *bytesReturned = reply.bytesReturned;
    if (reply.lastError != 0)
        FvSetLastError(reply.lastError);
    return reply.result != 0 ? 1 : 0;
}
