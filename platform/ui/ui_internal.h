// What the files of the window layer share: the window table, the screen,
// the message queue and the few modal states (pop-up menu, property sheet).
//
// window.cpp       windows, classes, sending and posting, destruction
// dialog.cpp       dialogs from templates, focus, the dialog-message routine
// controls.cpp     check boxes and static text
// menu_bar.cpp     the soft-key bar and its pop-up menus
// property_sheet.cpp  the tabbed sheet and its modal loop
// shell.cpp        full-screen layout, activation and setting-change routines
// message_loop.cpp the queue and FvGetMessage
// terminal.cpp     ncursesw: drawing the screen, reading keys and clicks
// paint.cpp        drawing the window tree into the screen's cells
// window_list.cpp  top-level windows by title across processes
// resources.cpp    a program's resources by number
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fvui.h"

enum class WindowKind {
    Plain,    // of a registered class
    Dialog,
    Control,  // check box or static text
    MenuBar,
    Sheet,
    Foreign,  // stands for a top-level window of another process
};

struct MenuBarButton {
    uint16_t command;
    uint16_t state;
    uint16_t style;                // 0x08: opens its pop-up
    std::u16string label;
    std::vector<FvMenuItem> popup;  // empty: a plain button
};

enum : uint16_t { MenuBarStyleDropDown = 0x08 };

struct Window {
    FvWindow handle;
    WindowKind kind;
    FvWindowProc procedure;          // class procedure, or the dialog's procedure
    FvWindow parent;                 // 0 for a top-level window
    uint32_t style;
    uint32_t id;                     // control number
    uint16_t controlClass;           // FvControlButton or FvControlStatic
    std::u16string className;
    std::u16string title;            // title, caption or control text
    int32_t x;                       // cells, from the parent's client origin
    int32_t y;
    int32_t width;
    int32_t height;
    bool visible;
    bool destroying;                 // inside FvDestroyWindow
    bool fullScreen;                 // laid out by the shell's dialog preparation
    int32_t check;                   // check box state
    int32_t msgResult;               // FvDwlMsgResult
    FvWindow focus;                  // top-level windows: who has the keyboard
    FvInstance instance;
    std::vector<MenuBarButton> buttons;  // menu bars
    int32_t foreignPid;              // Foreign: owner process
    FvWindow foreignHandle;          // Foreign: the handle in its owner
};

// ---- window.cpp ----
Window* WindowGet(FvWindow handle);       // null when no such live window
Window* WindowAdd(WindowKind kind, FvWindow parent);
Window* WindowTop(FvWindow handle);       // the top-level ancestor (itself for one)
bool WindowIsAncestor(FvWindow ancestor, FvWindow window);
bool WindowShown(FvWindow handle);        // it and every ancestor visible
std::vector<FvWindow> WindowChildren(FvWindow parent);
std::vector<FvWindow> WindowTopLevels();  // local, not foreign, in creation order
void WindowRemoveAll();

// The top-level window that is drawn and gets the keys.
FvWindow ForegroundGet();
// Makes it the active window: activation messages and a full redraw.
void ForegroundSet(FvWindow top);

// ---- dialog.cpp ----
FvWindow DialogFirstTabStop(FvWindow dialog);
void FocusRepair(FvWindow top);           // moves the focus off hidden windows

// ---- controls.cpp ----
int32_t ButtonProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);
int32_t StaticProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);
void ButtonClick(FvWindow button);        // toggles an automatic check box and tells its parent

// ---- menu_bar.cpp ----
int32_t MenuBarProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);

struct PopupState {
    bool open;
    std::vector<FvMenuItem> items;
    int32_t selected;
    bool rightSide;                       // anchored at the right soft key
};
extern PopupState popup;
void PopupRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height);  // screen cells, borders included

// ---- property_sheet.cpp ----
int32_t SheetProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);

struct SheetTab {
    std::u16string title;
    FvWindow page;                        // 0 until the page is first shown
};

struct SheetState {
    FvWindow sheet;                       // 0 while no sheet runs
    std::vector<SheetTab> tabs;
    uint32_t current;
};
extern SheetState sheetState;
void SheetReset();

// ---- message_loop.cpp ----
void QueuePost(const FvMessage& message);
void QueueReset();
// Posts a key or click as the terminal delivers it, addressed to the focus
// (keys) or to the window under the cell (clicks).
void InputKey(uint32_t key);
void InputClick(int32_t column, int32_t row);
FvWindow WindowAt(int32_t column, int32_t row);

// ---- terminal.cpp ----
struct Cell {
    char16_t ch;
    uint8_t attributes;                   // CellReverse, CellBold
};
enum : uint8_t { CellReverse = 1, CellBold = 2 };

struct Screen {
    bool memory;                          // drawn in memory only (tests)
    bool started;                         // the terminal is set up
    bool failed;                          // no terminal could be set up
    bool dirty;                           // needs drawing
    bool full;                            // redraw every cell of the terminal
    int32_t columns;
    int32_t rows;
    std::vector<Cell> cells;
};
extern Screen screen;

void ScreenEnsure();                      // sets up the terminal on first use
void ScreenInvalidate();                  // draw again before the next wait
void ScreenFlush();                       // paints the window tree and shows it
// Waits for terminal input or a request on fd; posts what it read. Answers
// false when there is no terminal to wait on.
bool TerminalWait(int requestFd);
void TerminalEnd();

// ---- paint.cpp ----
void PaintAll();                          // the window tree into screen.cells

// Geometry of a top-level window on the screen.
int32_t ClientTop(const Window& top);     // first row of its client area
int32_t ClientBottom(const Window& top);  // first row below it
// The screen cell of a window's origin.
void WindowOrigin(const Window& window, int32_t* column, int32_t* row);
int32_t TextCells(const std::u16string& text);
int32_t ControlCells(const Window& control);  // cells a control takes across

// ---- window_list.cpp ----
void WindowListAdd(const Window& top);
void WindowListRemove(const Window& top);
int WindowListRequestFd();                // -1 when this process has no window listed
void WindowListReceive();                 // handles pending foreground requests
void WindowListReset();
