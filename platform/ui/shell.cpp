// The shell's dialog preparation, activation and setting-change routines.
#include "ui_internal.h"

namespace {

// Fits windows to the terminal and keeps the keyboard focus across activation changes. The caller
// owns the FvActivateInfo and must keep it between calls: deactivation stores the focus there and
// the next activation reads it back. Dialog preparation marks a window as full-screen, and the
// setting-change routine relies on that mark after a resize.
void LayoutFullScreen(Window* window) {
    window->x = 0;
    window->y = 0;
    window->width = screen.columns;
    window->height = screen.rows;
}

}  // namespace

extern "C" {

int FvShellInitDialog(const FvInitDialogInfo* info) {
    if (info == nullptr || (info->mask & FvInitDialogMaskFlags) == 0) {
        return 0;
    }
    Window* window = WindowGet(info->dialog);
    if (window == nullptr || window->kind == WindowKind::Foreign) {
        return 0;
    }
    // There is no input panel on a terminal, and pages fit a 40 x 20
    // screen, so only the full-screen layout has work to do.
    if ((info->flags & FvInitDialogFullScreen) != 0) {
        // The mark makes later setting changes lay this window out again even when it has a
        // parent.
        window->fullScreen = true;
        LayoutFullScreen(window);
        ScreenInvalidate();
    }
    return 1;
}

int FvShellHandleActivate(FvWindow handle, uintptr_t first, intptr_t second, FvActivateInfo* info,
                          uint32_t flags) {
    (void)second;
    (void)flags;
    Window* window = WindowGet(handle);
    if (window == nullptr || info == nullptr || info->size != sizeof(FvActivateInfo)) {
        return 0;
    }
    // Only the low 16 bits tell activation from deactivation: 0x10000 counts as deactivation.
    if ((first & 0xFFFF) != 0) {
        // The saved control may have been hidden or destroyed meanwhile; WindowIsAncestor finds no
        // path from a dead handle.
        if (info->lastFocus != 0 && WindowShown(info->lastFocus) && WindowIsAncestor(handle, info->lastFocus)) {
            FvSetFocus(info->lastFocus);
        }
        screen.full = true;
        ScreenInvalidate();
    } else {
        Window* top = WindowTop(handle);
        info->lastFocus = top != nullptr ? top->focus : 0;
    }
    return 1;
}

int FvShellHandleSettingChange(FvWindow handle, uintptr_t first, intptr_t second, FvActivateInfo* info) {
    (void)first;
    (void)second;
    Window* window = WindowGet(handle);
    if (window == nullptr || info == nullptr || info->size != sizeof(FvActivateInfo)) {
        return 0;
    }
    // Other child windows keep their place and size.
    if (window->fullScreen || window->parent == 0) {
        LayoutFullScreen(window);
    }
    screen.full = true;
    ScreenInvalidate();
    return 1;
}

}  // extern "C"
