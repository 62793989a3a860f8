// The options page: three check boxes that mirror currentConfig, and the
// rules between them. Encryption needs authentication: checking 1004 pulls
// 1003 on, clearing 1003 clears 1004. The rules apply to clicks only; a
// configuration read from the service is shown as it is.
#include "resources.h"
#include "service_client.h"
#include "settings.h"

namespace {

void BoxSet(FvWindow page, uint32_t box, uint32_t field) {
    FvSendDlgItemMessage(page, box, FvMsgSetCheck, field != 0 ? 1 : 0, 0);
}

}  // namespace

int32_t OptionsPageProc(FvWindow page, uint32_t message, uintptr_t first, intptr_t second) {
    switch (message) {
    case FvMsgInitDialog:
        return OptionsInit(page);
    case FvMsgNotify: {
        auto header = reinterpret_cast<const FvNotifyHeader*>(second);
        if (header != nullptr && (header->code == FvNotifySetActive || header->code == FvNotifyApply)) {
            // The page may become active; the apply has no error.
            FvSetWindowLong(header->from, FvDwlMsgResult, 0);
            return 1;
        }
        return 0;
    }
    case FvMsgCommand:
        return OptionsCommand(page, static_cast<uint32_t>(first & 0xFFFF), static_cast<FvWindow>(second));
    default:
        return 0;
    }
}

int32_t OptionsInit(FvWindow page) {
    ReadServiceConfig();
    BoxSet(page, BoxEnable, currentConfig.enabled);
    BoxSet(page, BoxAuthenticate, currentConfig.authenticate);
    BoxSet(page, BoxEncrypt, currentConfig.encrypt);
    UpdateSecurityBoxes(page);
    return 1;  // the platform sets the focus
}

int32_t OptionsCommand(FvWindow page, uint32_t id, FvWindow control) {
    bool checked = FvSendMessage(control, FvMsgGetCheck, 0, 0) == 1;
    switch (id) {
    case BoxEnable:
        currentConfig.enabled = checked ? 1 : 0;
        ApplyServiceConfig();
        UpdateSecurityBoxes(page);
        return 1;
    case BoxAuthenticate:
        if (checked) {
            currentConfig.authenticate = 1;
        } else {
            currentConfig.authenticate = 0;
            if (currentConfig.encrypt != 0) {
                currentConfig.encrypt = 0;
                BoxSet(page, BoxEncrypt, 0);
            }
        }
        ApplyServiceConfig();
        return 1;
    case BoxEncrypt:
        if (checked) {
            currentConfig.encrypt = 1;
            if (currentConfig.authenticate == 0) {
                currentConfig.authenticate = 1;
                BoxSet(page, BoxAuthenticate, 1);
            }
        } else {
            currentConfig.encrypt = 0;
        }
        ApplyServiceConfig();
        return 1;
    default:
        return 0;
    }
}

void UpdateSecurityBoxes(FvWindow page) {
    // Hidden, not greyed: the boxes keep their states while hidden.
    int32_t state = currentConfig.enabled != 0 ? FvShowShow : FvShowHide;
    FvShowWindow(FvGetDlgItem(page, BoxAuthenticate), state);
    FvShowWindow(FvGetDlgItem(page, BoxEncrypt), state);
}
