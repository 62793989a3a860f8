// Dialogs from templates, the keyboard focus, and the dialog-message
// routine that moves the focus between a dialog's tab stops.
#include "ui_internal.h"

namespace {

// Dialog units to cells: a cell is 4 units wide and 8 units high.
int32_t CellsAcross(int32_t units) {
    // Rounds toward zero: 100 units are 25 cells, 7 units are 1.
    return units / 4;
}

int32_t CellsDown(int32_t units) {
    return units / 8;
}

// A nested dialog is no stop itself, even with the style bit set.
bool IsTabStop(const Window& window) {
    return window.kind == WindowKind::Control && (window.style & FvStyleTabStop) != 0;
}

// The visible tab stops of a dialog in template order.
std::vector<FvWindow> TabStops(FvWindow dialog) {
    std::vector<FvWindow> stops;
    for (FvWindow child : WindowChildren(dialog)) {
        Window* window = WindowGet(child);
        if (IsTabStop(*window) && window->visible) {
            stops.push_back(child);
        }
    }
    return stops;
}

// Moves the focus to the next (step 1) or previous (step -1) tab stop,
// round the end.
void FocusStep(FvWindow dialog, int step) {
    std::vector<FvWindow> stops = TabStops(dialog);
    if (stops.empty()) {
        return;
    }
    // This is the focus of the foreground window, so it may lie outside the dialog; at then stays
    // -1.
    FvWindow focus = FvGetFocus();
    int count = static_cast<int>(stops.size());
    int at = -1;
    for (int i = 0; i < count; i++) {
        if (stops[i] == focus) {
            at = i;
        }
    }
    // Adding count keeps the sum from going negative. With 3 stops, forward from 2 gives (2 + 1 +
    // 3) % 3 = 0 and back from 0 gives (0 - 1 + 3) % 3 = 2. With no current stop, forward starts
    // at the first and back at the last.
    int next = at < 0 ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
    FvSetFocus(stops[next]);
}

}  // namespace

FvWindow DialogFirstTabStop(FvWindow dialog) {
    std::vector<FvWindow> stops = TabStops(dialog);
    return stops.empty() ? 0 : stops.front();
}

void FocusRepair(FvWindow topHandle) {
    Window* top = WindowGet(topHandle);
    if (top == nullptr || top->focus == 0 || top->focus == top->handle) {
        return;
    }
    // Inside a hidden top window nothing is shown, which says nothing about the focus, so it is
    // kept as long as its window exists.
    if (WindowShown(top->focus) || (!top->visible && WindowGet(top->focus) != nullptr)) {
        return;
    }
    // The focus was inside a window that went away or out of sight: the
    // next visible tab stop of the same dialog takes it, else the top.
    Window* lost = WindowGet(top->focus);
    // A destroyed window no longer tells its parent, so the dialog is unknown and the top window
    // takes the focus.
    FvWindow dialog = lost != nullptr ? lost->parent : 0;
    top->focus = top->handle;
    if (dialog != 0 && WindowShown(dialog)) {
        FvWindow first = DialogFirstTabStop(dialog);
        if (first != 0) {
            top->focus = first;
        }
    }
    ScreenInvalidate();
}

extern "C" {

FvWindow FvCreateDialogIndirectParam(FvInstance instance, const FvDialogTemplate* dialog,
                                     FvWindow parent, FvWindowProc procedure, intptr_t creationValue) {
    // A template without items may have a null item list; a parent, when given, must exist.
    if (dialog == nullptr || (dialog->itemCount > 0 && dialog->items == nullptr) ||
        (parent != 0 && WindowGet(parent) == nullptr)) {
        return 0;
    }
    Window* window = WindowAdd(WindowKind::Dialog, parent);
    window->procedure = procedure;
    window->style = dialog->style;
    window->title = dialog->caption != nullptr ? dialog->caption : u"";
    window->instance = instance;
    window->x = CellsAcross(dialog->x);
    window->y = CellsDown(dialog->y);
    window->width = CellsAcross(dialog->width);
    window->height = CellsDown(dialog->height);
    window->visible = (dialog->style & FvStyleVisible) != 0;
    FvWindow handle = window->handle;
    for (uint16_t i = 0; i < dialog->itemCount; i++) {
        const FvDialogItem& item = dialog->items[i];
        Window* control = WindowAdd(WindowKind::Control, handle);
        control->style = item.style;
        control->id = item.id;
        control->controlClass = item.controlClass;
        control->title = item.text != nullptr ? item.text : u"";
        control->x = CellsAcross(item.x);
        control->y = CellsDown(item.y);
        control->width = CellsAcross(item.width);
        // A height below 8 units would round to 0 rows and the control would vanish, so it gets at
        // least one row.
        control->height = CellsDown(item.height) > 0 ? CellsDown(item.height) : 1;
        control->visible = (item.style & FvStyleVisible) != 0;
        control->instance = instance;
    }
    // Sent once all controls exist, so the procedure can reach them by number. It may also destroy
    // the dialog, hence the FvIsWindow tests here and at the return. Any answer but 1 leaves the
    // focus as the procedure set it.
    if (FvSendMessage(handle, FvMsgInitDialog, 0, creationValue) == 1 && FvIsWindow(handle)) {
        FvWindow first = DialogFirstTabStop(handle);
        if (first != 0) {
            FvSetFocus(first);
        }
    }
    ScreenInvalidate();
    return FvIsWindow(handle) ? handle : 0;
}

FvWindow FvGetDlgItem(FvWindow dialog, uint32_t id) {
    // The lowest bit of a handle is a flag and is cleared first. When two controls share a number,
    // the first child found is the answer.
    for (FvWindow child : WindowChildren(dialog & ~1u)) {
        if (WindowGet(child)->id == id && WindowGet(child)->kind == WindowKind::Control) {
            return child;
        }
    }
    return 0;
}

int32_t FvSendDlgItemMessage(FvWindow dialog, uint32_t id, uint32_t message, uintptr_t first, intptr_t second) {
    FvWindow item = FvGetDlgItem(dialog, id);
    // An answer of 0 can mean a missing control as well as the control's own answer.
    return item != 0 ? FvSendMessage(item, message, first, second) : 0;
}

int FvSetFocus(FvWindow handle) {
    // The focus is kept in each top-level window, so setting it in one that is not in front
    // changes what FvGetFocus answers only when that window comes forward. Windows of other
    // processes are refused.
    Window* top = WindowTop(handle);
    if (top == nullptr || top->kind == WindowKind::Foreign) {
        return 0;
    }
    top->focus = handle & ~1u;
    ScreenInvalidate();
    return 1;
}

FvWindow FvGetFocus(void) {
    Window* top = WindowGet(ForegroundGet());
    if (top == nullptr) {
        return 0;
    }
    // A window without a focused child takes the keys itself.
    return top->focus != 0 ? top->focus : top->handle;
}

int FvIsDialogMessage(FvWindow dialog, FvMessage* message) {
    // Other messages, and keys for a hidden dialog or for windows outside it, are left for the
    // caller to dispatch.
    if (message == nullptr || message->message != FvMsgKeyDown || WindowGet(dialog) == nullptr ||
        !WindowShown(dialog) || !WindowIsAncestor(dialog, message->window)) {
        return 0;
    }
    switch (message->first) {
    case FvKeyTab:
    case FvKeyDown:
        FocusStep(dialog, 1);
        return 1;
    // Shift is part of the key value: 0x09 with 0x10000 is 0x10009, so it does not match the plain
    // Tab case.
    case FvKeyTab | FvKeyShift:
    case FvKeyUp:
        FocusStep(dialog, -1);
        return 1;
    case FvKeySpace: {
        Window* focus = WindowGet(FvGetFocus());
        // Only a visible button directly in this dialog is clicked. Otherwise Space is not taken,
        // and the caller can still dispatch it to the window.
        if (focus != nullptr && focus->parent == (dialog & ~1u) && focus->controlClass == FvControlButton &&
            WindowShown(focus->handle)) {
            ButtonClick(focus->handle);
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

}  // extern "C"
