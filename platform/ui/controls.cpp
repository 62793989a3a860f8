// The two controls that dialog templates hold: automatic check boxes and
// static text. Drawing is in paint.cpp.
#include "ui_internal.h"

// Shared by the mouse and by Space in FvIsDialogMessage.
void ButtonClick(FvWindow handle) {
    Window* button = WindowGet(handle);
    if (button == nullptr) {
        return;
    }
    // The kind is in the low four bits of the style. The box flips before the parent is told, so a
    // parent that asks for the check state gets the new one.
    if ((button->style & 0x0F) == FvButtonAutoCheckBox) {
        button->check = button->check != 0 ? 0 : 1;
        ScreenInvalidate();
    }
    // FvButtonClicked is 0, so a button with number 5 sends just 5.
    uintptr_t command = (static_cast<uintptr_t>(FvButtonClicked) << 16) | (button->id & 0xFFFF);
    FvSendMessage(button->parent, FvMsgCommand, command, static_cast<intptr_t>(handle));
}

int32_t ButtonProc(FvWindow handle, uint32_t message, uintptr_t first, intptr_t second) {
    Window* button = WindowGet(handle);
    switch (message) {
    // Setting the state from code sends no command to the parent, unlike a click.
    case FvMsgSetCheck:
        button->check = first != 0 ? 1 : 0;
        ScreenInvalidate();
        return 0;
    case FvMsgGetCheck:
        return button->check;
    case FvMsgMouseDown:
        FvSetFocus(handle);
        ButtonClick(handle);
        return 0;
    default:
        return FvDefWindowProc(handle, message, first, second);
    }
}

int32_t StaticProc(FvWindow handle, uint32_t message, uintptr_t first, intptr_t second) {
    return FvDefWindowProc(handle, message, first, second);
}
