// The shell's soft-key menu bar: up to two buttons along the bottom row of
// its parent, F1 the left and F2 the right one, and the pop-up menu that a
// drop-down button opens above itself.
#include "ui_internal.h"

// Builds a bar window from a resource description, turns F1, F2 and clicks on the bottom row into
// commands for the bar's parent, and runs a drop-down's menu in a nested message loop.
// FvShellCreateMenuBar reads the buttons, MenuBarProc picks one by key or column, and ButtonPress
// sends its command and may then enter PopupRun. The pop-up state is shared with the painter, and
// PopupRect gives painting and click testing the same rectangle.
PopupState popup;

namespace {

// Words of a menu bar description: the menu number, the button count, then
// seven words per button.
constexpr uint16_t ButtonWords = 7;
constexpr uint16_t NoSubMenu = 0xFFFF;

enum : uint16_t { WordImage, WordCommand, WordState, WordStyle, WordLabel, WordReserved, WordSubMenu };

const FvMenuResource* MenuFind(FvInstance instance, uint32_t id) {
    return static_cast<const FvMenuResource*>(FvFindResource(instance, id, FvResourceMenu));
}

// False can leave earlier buttons in the vector, so the caller must drop it then.
bool ButtonsFromResource(FvInstance instance, uint32_t id, std::vector<MenuBarButton>* buttons) {
    auto bar = static_cast<const FvMenuBarResource*>(FvFindResource(instance, id, FvResourceMenuBar));
    if (bar == nullptr || bar->wordCount < 2) {
        return false;
    }
    const uint16_t* words = bar->words;
    const FvMenuResource* menu = MenuFind(instance, words[0]);
    uint16_t count = words[1];
    // The word total is checked before a button is read: two buttons need 2 + 2 * 7 = 16 words.
    if (menu == nullptr || count > 2 || bar->wordCount < 2 + count * ButtonWords) {
        return false;
    }
    for (uint16_t i = 0; i < count; i++) {
        // Button 1 starts at word 2 + 1 * 7 = 9, so its command is word 10 and its submenu index
        // word 15.
        const uint16_t* word = words + 2 + i * ButtonWords;
        MenuBarButton button{};
        button.command = word[WordCommand];
        button.state = word[WordState];
        button.style = word[WordStyle];
        char16_t label[64];
        FvLoadString(instance, word[WordLabel], label, 64);
        button.label = label;
        if (word[WordSubMenu] != NoSubMenu) {
            if (word[WordSubMenu] >= menu->itemCount) {
                return false;
            }
            const FvMenuItem& item = menu->items[word[WordSubMenu]];
            button.popup.assign(item.popupItems, item.popupItems + item.popupCount);
        }
        buttons->push_back(button);
    }
    return true;
}

int32_t BarRow() {
    return screen.rows - 1;
}

// Runs the pop-up until an item is chosen (its command) or it is closed (0).
uint16_t PopupRun(const std::vector<FvMenuItem>& items, bool rightSide) {
    // The items must not be empty, because the arrow keys take the selection modulo their count.
    popup = PopupState{true, items, 0, rightSide};
    ScreenInvalidate();
    uint16_t chosen = 0;
    int32_t count = static_cast<int32_t>(items.size());
    while (popup.open) {
        FvMessage message;
        if (FvGetMessage(&message, 0, 0, 0) == 0) {
            popup.open = false;
            // FvGetMessage has already used up the quit, so it is posted again for the loop
            // outside this one, which would otherwise go on waiting.
            FvPostQuitMessage(static_cast<int32_t>(message.first));
            break;
        }
        if (message.message == FvMsgKeyDown) {
            switch (message.first) {
            case FvKeyUp:
                // Adding the count keeps the index from going negative: with 3 items, Up from 0
                // gives (0 + 3 - 1) % 3 = 2.
                popup.selected = (popup.selected + count - 1) % count;
                break;
            case FvKeyDown:
                popup.selected = (popup.selected + 1) % count;
                break;
            case FvKeyEnter:
                chosen = items[popup.selected].command;
                popup.open = false;
                break;
            case FvKeyEscape:
            case FvKeyF1:
            case FvKeyF2:
                popup.open = false;
                break;
            default:
                break;
            }
            ScreenInvalidate();
        } else if (message.message == FvMsgMouseDown) {
            int32_t column = static_cast<int32_t>(message.second & 0xFFFF);
            int32_t row = static_cast<int32_t>(message.second >> 16);
            int32_t x, y, width, height;
            PopupRect(&x, &y, &width, &height);
            // The frame takes the first row, so with y = 10 a click on row 11 is item 0. A click
            // on the frame or outside it closes the menu with nothing chosen.
            int32_t item = row - y - 1;
            if (column > x && column < x + width - 1 && item >= 0 && item < count) {
                chosen = items[item].command;
            }
            popup.open = false;
            ScreenInvalidate();
        } else {
            FvDispatchMessage(&message);
        }
    }
    return chosen;
}

void ButtonPress(FvWindow bar, uint32_t index) {
    Window* window = WindowGet(bar);
    if (window == nullptr || index >= window->buttons.size()) {
        return;
    }
    // Button and parent are copied because the command below may lead the parent to destroy the
    // bar, after which window must not be used.
    MenuBarButton button = window->buttons[index];
    FvWindow parent = window->parent;
    FvSendMessage(parent, FvMsgCommand, button.command, static_cast<intptr_t>(bar));
    if ((button.style & MenuBarStyleDropDown) != 0 && !button.popup.empty() && FvIsWindow(bar)) {
        uint16_t command = PopupRun(button.popup, index == 1);
        // The menu loop dispatches other messages, so the parent may be gone by the time an item
        // is chosen.
        if (command != 0 && FvIsWindow(parent)) {
            FvSendMessage(parent, FvMsgCommand, command, 0);
        }
    }
}

}  // namespace

// Width adds two borders and two blanks to the widest item, height the two frame rows. On 24 rows,
// 3 items with a widest text of 10 give 14 by 5 and y = 23 - 5 = 18, so the frame ends on row 22,
// just above the bar.
void PopupRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    int32_t widest = 0;
    for (const FvMenuItem& item : popup.items) {
        int32_t cells = TextCells(item.text);
        widest = cells > widest ? cells : widest;
    }
    *width = widest + 4;
    *height = static_cast<int32_t>(popup.items.size()) + 2;
    *x = popup.rightSide ? screen.columns - *width : 0;
    *y = BarRow() - *height;
    if (*x < 0) {
        *x = 0;
    }
    if (*y < 0) {
        *y = 0;
    }
}

int32_t MenuBarProc(FvWindow bar, uint32_t message, uintptr_t first, intptr_t second) {
    switch (message) {
    case FvMsgKeyDown:
        if (first == FvKeyF1 || first == FvKeyF2) {
            ButtonPress(bar, first == FvKeyF1 ? 0 : 1);
            return 1;
        }
        return 0;
    case FvMsgMouseDown: {
        int32_t column = static_cast<int32_t>(second & 0xFFFF);
        int32_t row = static_cast<int32_t>(second >> 16);
        if (row == BarRow()) {
            // The halves of the row count, not the labels: on 80 columns, 0 to 39 press the left
            // button and 40 onwards the right. ButtonPress ignores a button that does not exist.
            ButtonPress(bar, column < screen.columns / 2 ? 0 : 1);
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

extern "C" int FvShellCreateMenuBar(FvMenuBarInfo* info) {
    if (info == nullptr || info->size != sizeof(FvMenuBarInfo)) {
        return 0;
    }
    Window* parent = WindowGet(info->parent);
    if (parent == nullptr || parent->kind == WindowKind::Foreign) {
        return 0;
    }
    std::vector<MenuBarButton> buttons;
    if ((info->flags & FvMenuBarEmpty) == 0) {
        if ((info->flags & FvMenuBarFromResource) == 0 ||
            !ButtonsFromResource(info->resourceInstance, info->identifier, &buttons)) {
            return 0;
        }
    }
    // The window is added only after the buttons were read, so a bad description leaves no bar
    // behind.
    Window* bar = WindowAdd(WindowKind::MenuBar, parent->handle);
    bar->buttons = std::move(buttons);
    bar->visible = true;
    bar->instance = info->resourceInstance;
    info->menuBar = bar->handle;
    ScreenInvalidate();
    return 1;
}
