// Each exchange with the service opens the device, makes its calls and
// closes it again: no handle is held between clicks.
#include "service_client.h"

ServiceConfig currentConfig;

FvHandle OpenServiceDevice() {
    constexpr uint32_t NoAccess = 0;        // device control needs no reading or writing
    constexpr uint32_t ShareReadWrite = 3;
    constexpr uint32_t OpenExisting = 3;
    constexpr uint32_t AttributeNormal = 0x80;
    return FvCreateFile(u"FVO0:", NoAccess, ShareReadWrite, nullptr, OpenExisting, AttributeNormal, 0);
}

int ReadServiceConfig() {
    currentConfig = ServiceConfig{0, 0, 0};
    FvHandle device = OpenServiceDevice();
    if (device == FvInvalidHandle) {
        // The host loads the service on request and hands back its device.
        device = FvActivateService(u"Services\\fvobexsvc", 0);
        if (device == 0) {
            return 0;
        }
    }
    // Read into a record of our own so that a failed call leaves the
    // fields at 0 whatever it wrote.
    ServiceConfig read{0, 0, 0};
    uint32_t returned = 0;
    int result = FvDeviceIoControl(device, CtlGetConfig, nullptr, 0, &read, sizeof(read), &returned, nullptr);
    if (result != 0) {
        currentConfig = read;
    }
    FvCloseHandle(device);
    return result;
}

int SendStartStop(FvHandle device, uint32_t enabled) {
    uint32_t returned = 0;
    return FvDeviceIoControl(device, enabled != 0 ? CtlStart : CtlStop, nullptr, 0, nullptr, 0, &returned, nullptr);
}

int ApplyServiceConfig() {
    FvHandle device = OpenServiceDevice();
    if (device == FvInvalidHandle) {
        return 0;  // nothing is sent and nothing activated; the next click that finds the device sends all
    }
    uint32_t returned = 0;
    int result = FvDeviceIoControl(device, CtlSetConfig, &currentConfig, sizeof(currentConfig), nullptr, 0,
                                   &returned, nullptr);
    if (result != 0) {
        result = SendStartStop(device, currentConfig.enabled);
    }
    FvCloseHandle(device);
    return result;
}
