// The program's start: one instance only, then the page host that suits
// the kind of device.
#include <string_view>

#include "resources.h"
#include "settings.h"

SettingsState settings;

int32_t SettingsMain(FvInstance instance, FvInstance previous, const char16_t* commandLine, int32_t showState) {
    (void)previous;
    (void)commandLine;
    FvHandle mutex = FvMutexCreate(0, u"_FERROVAN_EXE_MUTEX_");
    if (mutex == 0) {
        return 0;
    }
    if (FvGetLastError() == FvErrorAlreadyExists) {
        // The first instance's main window or sheet bears the title.
        char16_t title[64];
        FvLoadString(instance, StringTitle, title, 64);
        FvWindow first = FvFindWindow(nullptr, title);
        if (first != 0) {
            FvSetForegroundWindow(first | 1);  // its owned windows come along
        }
        FvCloseHandle(mutex);
        return 0;
    }
    DetectDeviceKind();
    settings.instance = instance;
    if (settings.isSmartphone == 1) {
        RunMenuBarHost(showState);
    } else {
        RunSheetHost();
    }
    FvCloseHandle(mutex);
    return 0;
}

void DetectDeviceKind() {
    char16_t type[64] = {};
    if (FvSystemParametersInfo(FvSpiGetPlatformType, sizeof(type), type, 0)) {
        type[63] = 0;
        if (std::u16string_view(type) == u"Smartphone") {
            settings.isSmartphone = 1;
        }
    }
}
