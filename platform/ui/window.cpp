// Windows: the table, classes, creation and destruction, sending messages,
// showing and hiding, the foreground window and the default procedure.
#include <cstring>

#include "ui_internal.h"

namespace {

// Keeps every window in one table and routes messages to the procedure that fits its kind.
// Creation adds a table entry, sends FvMsgCreate and may bring the window to the front;
// destruction sends FvMsgDestroy, takes the children down and then empties the entry.
// FvSendMessage calls procedures directly, so a procedure can create or destroy windows before the
// call returns. Code here therefore holds on to handles across a send and looks the window up
// again afterwards.
struct WindowClass {
    std::u16string name;
    FvWindowProc procedure;
};

// Handle h lives at index h / 2 - 1; handles are never reused, so a stale
// handle finds nothing instead of a stranger.
std::vector<std::unique_ptr<Window>> windows;
std::vector<WindowClass> classes;
// May name a window that is gone or being destroyed; ForegroundGet checks it and picks another, so
// read it through that function.
FvWindow foreground;

const WindowClass* ClassFind(const char16_t* name) {
    if (name == nullptr) {
        return nullptr;
    }
    // The answer points into the vector, so it is good only until the next class is registered.
    for (const WindowClass& c : classes) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

int32_t CallProcedure(Window* window, uint32_t message, uintptr_t first, intptr_t second) {
    // Copied out first because the procedure may erase the window, which leaves the pointer
    // dangling.
    FvWindow handle = window->handle;
    switch (window->kind) {
    case WindowKind::Plain:
        return window->procedure(handle, message, first, second);
    case WindowKind::Dialog: {
        int32_t answer = window->procedure != nullptr ? window->procedure(handle, message, first, second) : 0;
        // A dialog procedure answers 0 for a message it did not take, which then gets the default
        // handling. For FvMsgInitDialog the 0 is passed back as it is. The window is checked again
        // because the procedure may have destroyed it.
        if (answer == 0 && message != FvMsgInitDialog && FvIsWindow(handle)) {
            return FvDefWindowProc(handle, message, first, second);
        }
        return answer;
    }
    case WindowKind::Control:
        return window->controlClass == FvControlButton ? ButtonProc(handle, message, first, second)
                                                       : StaticProc(handle, message, first, second);
    case WindowKind::MenuBar:
        return MenuBarProc(handle, message, first, second);
    case WindowKind::Sheet:
        return SheetProc(handle, message, first, second);
    case WindowKind::Foreign:
        return 0;
    }
    return 0;
}

// Removes a window and its children without sending anything.
void WindowErase(FvWindow handle) {
    // WindowChildren returns a copy, so erasing entries during the loop does not disturb it.
    for (FvWindow child : WindowChildren(handle)) {
        WindowErase(child);
    }
    Window* window = WindowGet(handle);
    if (window == nullptr) {
        return;
    }
    // Delisting needs the window's data, so it comes before the reset.
    if (window->parent == 0 && window->kind != WindowKind::Foreign) {
        WindowListRemove(*window);
    }
    // The slot stays in place, empty. Removing it would shift later windows away from the index
    // their handles stand for.
    windows[handle / 2 - 1].reset();
}

}  // namespace

Window* WindowGet(FvWindow handle) {
    // The lowest bit is ignored, so 5 finds the same window as 4, at index 1. Callers that compare
    // handles or search by parent should use window->handle, which is even.
    handle &= ~1u;
    if (handle == 0 || handle / 2 > windows.size()) {
        return nullptr;
    }
    return windows[handle / 2 - 1].get();
}

Window* WindowAdd(WindowKind kind, FvWindow parent) {
    // Value-initialised, so fields nobody sets start as zero, false or empty. Each window has its
    // own allocation, and pointers to it survive growth of the table.
    auto window = std::make_unique<Window>();
    // With three slots in the table, used or empty, the next handle is (3 + 1) * 2 = 8, at index
    // 3.
    window->handle = static_cast<FvWindow>((windows.size() + 1) * 2);
    window->kind = kind;
    window->parent = parent;
    windows.push_back(std::move(window));
    return windows.back().get();
}

Window* WindowTop(FvWindow handle) {
    Window* window = WindowGet(handle);
    while (window != nullptr && window->parent != 0) {
        window = WindowGet(window->parent);
    }
    return window;
}

// A live window counts as its own ancestor.
bool WindowIsAncestor(FvWindow ancestor, FvWindow handle) {
    for (Window* window = WindowGet(handle); window != nullptr; window = WindowGet(window->parent)) {
        if (window->handle == ancestor) {
            return true;
        }
    }
    return false;
}

bool WindowShown(FvWindow handle) {
    // One hidden ancestor is enough to hide the window, whatever its own flag says.
    for (Window* window = WindowGet(handle); window != nullptr; window = WindowGet(window->parent)) {
        if (!window->visible) {
            return false;
        }
    }
    return handle != 0;
}

std::vector<FvWindow> WindowChildren(FvWindow parent) {
    std::vector<FvWindow> children;
    for (const auto& window : windows) {
        // Top-level windows have parent 0, so without the last test a call with 0 would list them
        // as children. Only direct children are listed, in creation order.
        if (window && window->parent == parent && parent != 0) {
            children.push_back(window->handle);
        }
    }
    return children;
}

std::vector<FvWindow> WindowTopLevels() {
    std::vector<FvWindow> tops;
    for (const auto& window : windows) {
        // Windows inside FvDestroyWindow are left out, so they get no setting changes and cannot
        // become the foreground again.
        if (window && window->parent == 0 && window->kind != WindowKind::Foreign && !window->destroying) {
            tops.push_back(window->handle);
        }
    }
    return tops;
}

void WindowRemoveAll() {
    // Delisting comes before the clear, while the windows still exist. No destroy messages are
    // sent.
    for (const auto& window : windows) {
        if (window && window->parent == 0 && window->kind != WindowKind::Foreign) {
            WindowListRemove(*window);
        }
    }
    // Emptying the table also restarts the numbering, so the next window gets handle 2.
    windows.clear();
    classes.clear();
    foreground = 0;
}

FvWindow ForegroundGet() {
    if (WindowGet(foreground) == nullptr || WindowGet(foreground)->destroying) {
        foreground = 0;
        // The loop runs on without a break, so the newest visible window wins: with 2 and 6
        // visible and 8 hidden, the answer is 6.
        for (FvWindow top : WindowTopLevels()) {
            if (WindowGet(top)->visible) {
                foreground = top;
            }
        }
    }
    return foreground;
}

void ForegroundSet(FvWindow top) {
    FvWindow previous = ForegroundGet();
    // If nothing was in front, ForegroundGet may already have picked top itself. Then no
    // deactivation is sent, and the activation below names top as the previous window.
    if (previous != 0 && previous != top) {
        FvSendMessage(previous, FvMsgActivate, 0, static_cast<intptr_t>(top));
    }
    // Set between the two messages: the old window is still the foreground while it handles
    // deactivation, which lets it save its focus, and the new one already is when it handles
    // activation.
    foreground = top;
    FvSendMessage(top, FvMsgActivate, 1, static_cast<intptr_t>(previous));
    screen.full = true;
    ScreenInvalidate();
}

extern "C" {

int FvRegisterClass(const FvWindowClass* windowClass) {
    if (windowClass == nullptr || windowClass->procedure == nullptr || windowClass->className == nullptr ||
        windowClass->className[0] == 0 || ClassFind(windowClass->className) != nullptr) {
        return 0;
    }
    // The name is copied into the class, so the caller's string need not outlive the call.
    classes.push_back(WindowClass{windowClass->className, windowClass->procedure});
    return 1;
}

FvWindow FvCreateWindow(uint32_t extendedStyle, const char16_t* className, const char16_t* title,
                        uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                        FvWindow parent, intptr_t menu, FvInstance instance, intptr_t creationValue) {
    (void)extendedStyle;
    (void)menu;
    const WindowClass* windowClass = ClassFind(className);
    if (windowClass == nullptr || (parent != 0 && WindowGet(parent) == nullptr)) {
        return 0;
    }
    Window* window = WindowAdd(WindowKind::Plain, parent);
    window->procedure = windowClass->procedure;
    window->style = style;
    window->className = windowClass->name;
    window->title = title != nullptr ? title : u"";
    window->instance = instance;
    window->visible = (style & FvStyleVisible) != 0;
    if (parent == 0) {
        // A top-level window fills the terminal, whatever it asked for.
        window->x = 0;
        window->y = 0;
        window->width = screen.columns;
        window->height = screen.rows;
    } else {
        // A child that leaves its size open gets the whole screen's, not its parent's.
        window->x = x == FvUseDefault ? 0 : x;
        window->y = y == FvUseDefault ? 0 : y;
        window->width = width == FvUseDefault ? screen.columns : width;
        window->height = height == FvUseDefault ? screen.rows : height;
    }
    FvWindow handle = window->handle;
    if (parent == 0) {
        WindowListAdd(*window);
    }
    // Lives on this stack frame, so the procedure may use it only while handling FvMsgCreate.
    FvCreateParams params{creationValue, instance, parent, style, className, title};
    // An answer of -1 refuses the creation. The window is then erased without FvMsgDestroy, which
    // also takes it off the window list.
    if (FvSendMessage(handle, FvMsgCreate, 0, reinterpret_cast<intptr_t>(&params)) == -1) {
        WindowErase(handle);
        return 0;
    }
    // Looked up afresh because the procedure may have destroyed or hidden the window during
    // FvMsgCreate.
    if (WindowGet(handle) != nullptr && WindowGet(handle)->visible && parent == 0) {
        ForegroundSet(handle);
    }
    return handle;
}

int FvDestroyWindow(FvWindow handle) {
    Window* window = WindowGet(handle);
    if (window == nullptr || window->destroying || window->kind == WindowKind::Foreign) {
        return 0;
    }
    // Set before any message goes out, so a procedure that calls FvDestroyWindow again from its
    // destroy handler gets 0 instead of recursing.
    window->destroying = true;
    handle = window->handle;
    // Found now, since the parent link is lost once the window is erased.
    FvWindow top = WindowTop(handle)->handle;
    // The parent hears of it before its children do, and can still reach them while handling the
    // message.
    FvSendMessage(handle, FvMsgDestroy, 0, 0);
    for (FvWindow child : WindowChildren(handle)) {
        FvDestroyWindow(child);
    }
    WindowErase(handle);
    if (top != handle) {
        // Runs after the erase, so the repair no longer finds the removed window.
        FocusRepair(top);
    }
    ScreenInvalidate();
    return 1;
}

int FvShowWindow(FvWindow handle, int32_t showState) {
    Window* window = WindowGet(handle);
    if (window == nullptr || window->kind == WindowKind::Foreign) {
        return 0;
    }
    bool before = window->visible;
    window->visible = showState != FvShowHide;
    handle = window->handle;
    // Showing a window that is already visible changes nothing, so it does not come to the front
    // again.
    if (window->visible != before) {
        ScreenInvalidate();
        Window* top = WindowTop(handle);
        if (window->parent == 0) {
            if (window->visible) {
                ForegroundSet(handle);
            }
        } else if (!window->visible) {
            FocusRepair(top->handle);
        } else if (window->kind == WindowKind::Dialog && (top->focus == 0 || top->focus == top->handle)) {
            // A page shown in place of another takes the keyboard.
            FvWindow first = DialogFirstTabStop(handle);
            // A page without a tab stop leaves the focus as it was.
            if (first != 0) {
                top->focus = first;
            }
        }
    }
    // Reports the window's own earlier flag, not whether its ancestors let it be seen.
    return before ? 1 : 0;
}

int FvUpdateWindow(FvWindow handle) {
    if (WindowGet(handle) == nullptr) {
        return 0;
    }
    ScreenFlush();
    return 1;
}

int FvIsWindow(FvWindow handle) {
    return WindowGet(handle) != nullptr ? 1 : 0;
}

int FvIsWindowVisible(FvWindow handle) {
    return WindowShown(handle) ? 1 : 0;
}

int32_t FvGetWindowText(FvWindow handle, char16_t* room, int32_t roomLength) {
    Window* window = WindowGet(handle);
    if (window == nullptr || room == nullptr || roomLength <= 0) {
        return 0;
    }
    int32_t length = static_cast<int32_t>(window->title.size());
    // A title of 10 units in a room of 8 is cut to 7, leaving room[7] for the zero.
    if (length > roomLength - 1) {
        length = roomLength - 1;
    }
    std::memcpy(room, window->title.data(), static_cast<size_t>(length) * sizeof(char16_t));
    room[length] = 0;
    return length;
}

FvWindow FvGetParent(FvWindow handle) {
    Window* window = WindowGet(handle);
    return window != nullptr ? window->parent : 0;
}

int32_t FvSetWindowLong(FvWindow handle, int32_t index, int32_t value) {
    Window* window = WindowGet(handle);
    // FvDwlMsgResult is the one index kept; for others nothing is stored and the answer is 0.
    if (window == nullptr || index != FvDwlMsgResult) {
        return 0;
    }
    int32_t old = window->msgResult;
    window->msgResult = value;
    return old;
}

int32_t FvGetWindowLong(FvWindow handle, int32_t index) {
    Window* window = WindowGet(handle);
    if (window == nullptr || index != FvDwlMsgResult) {
        return 0;
    }
    return window->msgResult;
}

intptr_t FvGetStockObject(int32_t object) {
    return object == 0 ? 1 : 0;  // only the white brush; a terminal draws in its own colours
}

int32_t FvSendMessage(FvWindow handle, uint32_t message, uintptr_t first, intptr_t second) {
    Window* window = WindowGet(handle);
    if (window == nullptr) {
        return 0;
    }
    return CallProcedure(window, message, first, second);
}

int32_t FvDefWindowProc(FvWindow handle, uint32_t message, uintptr_t first, intptr_t second) {
    Window* window = WindowGet(handle);
    if (window == nullptr) {
        return 0;
    }
    switch (message) {
    case FvMsgClose:
        FvDestroyWindow(handle);
        return 0;
    case FvMsgKeyDown:
    case FvMsgMouseDown:
        // Input nobody took goes up to the top-level window, whose soft
        // keys are its menu bar's.
        if (window->parent != 0) {
            // Goes through FvSendMessage rather than straight to the top, so each ancestor's
            // procedure can take the input on the way.
            return FvSendMessage(window->parent, message, first, second);
        }
        for (FvWindow child : WindowChildren(window->handle)) {
            // Only the first visible menu bar is asked, and its answer is final.
            if (WindowGet(child)->kind == WindowKind::MenuBar && WindowGet(child)->visible) {
                return FvSendMessage(child, message, first, second);
            }
        }
        return 0;
    default:
        return 0;
    }
}

}  // extern "C"
