// Draws the foreground window's tree into the screen's cells: the title
// row, pages and their controls, the sheet's tab strip, the soft-key bar
// along the bottom row and an open pop-up menu over everything.
//
//   row 0           title (a sheet: caption and OK)
//   rows 1 ..       client area: pages
//   row rows-2      a sheet's tabs
//   row rows-1      the menu bar
#include "ui_internal.h"

namespace {

// Rebuilds the cell grid from the foreground window: PaintAll blanks it, then draws title, child
// windows, tabs and last an open pop-up, so that later parts cover earlier ones. PaintWindow walks
// the tree and places windows with WindowOrigin, and text reaches the cells through Put, which
// clips it. Hit testing and sheet clicks use the same measuring functions, so a change to the
// layout here moves the clickable areas with it, except where the click code repeats the sums.
bool HasMenuBar(const Window& top) {
    for (FvWindow child : WindowChildren(top.handle)) {
        if (WindowGet(child)->kind == WindowKind::MenuBar && WindowGet(child)->visible) {
            return true;
        }
    }
    return false;
}

// Text is clipped, not wrapped, and characters left of column 0 still use up their columns: "Menu"
// put at column -2 shows "nu" from column 0.
void Put(int32_t column, int32_t row, const std::u16string& text, uint8_t attributes) {
    if (row < 0 || row >= screen.rows) {
        return;
    }
    for (char16_t ch : text) {
        if (column >= screen.columns) {
            return;
        }
        if (column >= 0) {
            // Text outside the basic plane does not occur in this program's
            // resources; a lone surrogate would not draw.
            bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
            screen.cells[row * screen.columns + column] = Cell{surrogate ? u'?' : ch, attributes};
        }
        column++;
    }
}

void FillRow(int32_t row, uint8_t attributes) {
    Put(0, row, std::u16string(static_cast<size_t>(screen.columns), u' '), attributes);
}

// A hidden window returns before its children are visited, so hiding a page hides its controls
// too. Pages draw nothing of their own.
void PaintWindow(const Window& window, FvWindow focus) {
    if (!window.visible) {
        return;
    }
    int32_t x, y;
    WindowOrigin(window, &x, &y);
    switch (window.kind) {
    case WindowKind::Control:
        if (window.controlClass == FvControlButton) {
            std::u16string box = window.check != 0 ? u"[x] " : u"[ ] ";
            Put(x, y, box + window.title, window.handle == focus ? CellReverse : 0);
        } else {
            int32_t spare = window.width - TextCells(window.title);
            // A width of 20 and a title of 7 leave 13 spare, so centred text starts 6 columns in.
            // A title wider than its control starts at the left edge.
            int32_t left = (window.style & 0x0F) == FvStaticCentre && spare > 0 ? spare / 2 : 0;
            Put(x + left, y, window.title, 0);
        }
        return;
    case WindowKind::MenuBar: {
        FillRow(screen.rows - 1, CellReverse);
        if (!window.buttons.empty()) {
            Put(1, screen.rows - 1, window.buttons[0].label, CellReverse | CellBold);
        }
        if (window.buttons.size() > 1) {
            const std::u16string& label = window.buttons[1].label;
            // The last column stays free: on 80 columns a label of 4 starts at 80 - 1 - 4 = 75 and
            // ends at 78.
            Put(screen.columns - 1 - TextCells(label), screen.rows - 1, label, CellReverse | CellBold);
        }
        return;
    }
    default:
        for (FvWindow child : WindowChildren(window.handle)) {
            PaintWindow(*WindowGet(child), focus);
        }
        return;
    }
}

void PaintTabs(const Window& sheet) {
    int32_t row = ClientBottom(sheet);
    int32_t column = 1;
    for (uint32_t i = 0; i < sheetState.tabs.size(); i++) {
        const std::u16string& title = sheetState.tabs[i].title;
        bool current = i == sheetState.current;
        // Brackets and blanks both add two cells, so the tabs keep their places when the selection
        // moves, which SheetClick relies on. Titles of 4 and 6 take columns 1 to 6 and 8 to 15.
        std::u16string tab = current ? u"[" + title + u"]" : u" " + title + u" ";
        bool focused = current && sheet.focus == sheet.handle;
        Put(column, row, tab, current ? (focused ? CellReverse | CellBold : CellBold) : 0);
        column += TextCells(tab) + 1;
    }
}

void PaintPopup() {
    int32_t x, y, width, height;
    PopupRect(&x, &y, &width, &height);
    std::u16string line(static_cast<size_t>(width - 2), u'─');
    Put(x, y, u"┌" + line + u"┐", 0);
    for (int32_t i = 0; i < static_cast<int32_t>(popup.items.size()); i++) {
        std::u16string text = popup.items[i].text;
        // PopupRect made the width from the widest item plus 4, so this pads shorter items and
        // cuts none.
        text.resize(static_cast<size_t>(width - 4), u' ');
        Put(x, y + 1 + i, u"│", 0);
        Put(x + 1, y + 1 + i, u" " + text + u" ", i == popup.selected ? CellReverse : 0);
        Put(x + width - 1, y + 1 + i, u"│", 0);
    }
    Put(x, y + height - 1, u"└" + line + u"┘", 0);
}

}  // namespace

// One UTF-16 unit counts as one cell, matching Put, which moves one column per unit.
int32_t TextCells(const std::u16string& text) {
    return static_cast<int32_t>(text.size());
}

int32_t ControlCells(const Window& control) {
    if (control.controlClass == FvControlButton) {
        return 4 + TextCells(control.title);  // "[x] " and the label
    }
    return control.width > TextCells(control.title) ? control.width : TextCells(control.title);
}

int32_t ClientTop(const Window& top) {
    (void)top;
    return 1;
}

// Gives the first row below the client area, which on a sheet is the tab strip's own row: 24 rows
// with a menu bar give 24 - 1 - 1 = 22.
int32_t ClientBottom(const Window& top) {
    int32_t bottom = screen.rows - (HasMenuBar(top) ? 1 : 0);
    if (top.kind == WindowKind::Sheet) {
        bottom--;  // the tab strip
    }
    return bottom;
}

// Adds up positions along the chain of parents, with children of a top-level window starting below
// its title. A control at 2, 3 on a page at 0, 0 lands on column 2, row 1 + 3 = 4.
void WindowOrigin(const Window& window, int32_t* column, int32_t* row) {
    if (window.kind == WindowKind::MenuBar) {
        *column = 0;
        *row = screen.rows - 1;
        return;
    }
    if (window.parent == 0) {
        *column = 0;
        *row = 0;
        return;
    }
    const Window* parent = WindowGet(window.parent);
    int32_t x = 0, y = 0;
    if (parent->parent == 0) {
        y = ClientTop(*parent);
    } else {
        WindowOrigin(*parent, &x, &y);
    }
    *column = x + window.x;
    *row = y + window.y;
}

void PaintAll() {
    FvWindow foreground = ForegroundGet();
    if (foreground == 0) {
        return;  // the last picture stays until a window is shown again
    }
    screen.cells.assign(static_cast<size_t>(screen.columns * screen.rows), Cell{u' ', 0});
    const Window& top = *WindowGet(foreground);
    FillRow(0, CellReverse);
    Put(1, 0, top.title, CellReverse | CellBold);
    if (top.kind == WindowKind::Sheet) {
        Put(screen.columns - 3, 0, u"OK", CellReverse | CellBold);
    }
    FvWindow focus = top.focus;
    for (FvWindow child : WindowChildren(top.handle)) {
        PaintWindow(*WindowGet(child), focus);
    }
    // The tabs are kept in sheetState, not in the window, so they are drawn only for the sheet
    // that state belongs to.
    if (top.kind == WindowKind::Sheet && sheetState.sheet == top.handle) {
        PaintTabs(top);
    }
    if (popup.open) {
        PaintPopup();
    }
}
