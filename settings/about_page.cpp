// The About page shows its template's text and nothing else.
#include "settings.h"

int32_t AboutPageProc(FvWindow page, uint32_t message, uintptr_t first, intptr_t second) {
    (void)page;
    (void)first;
    switch (message) {
    case FvMsgInitDialog:
        return 1;  // the platform sets the focus
    case FvMsgNotify: {
        auto header = reinterpret_cast<const FvNotifyHeader*>(second);
        if (header != nullptr && header->code == FvNotifyApply) {
            FvSetWindowLong(header->from, FvDwlMsgResult, 0);  // no error
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}
