// The window layer that the settings program runs on (libfvui.a): a small
// message-based window manager on a terminal (ncursesw), with dialogs built
// from templates kept as data, check boxes and static text, the shell's
// soft-key menu bar with pop-up menus, a property sheet with tabs, and the
// list of top-level windows by title that spans processes.
//
// Call order of a program: FvRegisterClass, FvCreateWindow (the create
// message comes back at once), FvShowWindow, then FvGetMessage /
// FvIsDialogMessage / FvDispatchMessage until FvGetMessage answers 0; or
// FvPropertySheet, which runs its own loop until the sheet is closed.
//
// Window handles are small even numbers; the lowest bit is free for the
// foreground request's "bring owned windows too" flag. 0 means none.
// Everything runs on one thread; no call here is thread-safe.
#pragma once

#include <cstdint>

extern "C" {

using FvWindow = uint32_t;

// One procedure type for windows and dialogs. A dialog procedure answers 1
// for a message it handled and 0 otherwise; a window procedure answers what
// the message asks for.
using FvWindowProc = int32_t (*)(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);

// ---- messages --------------------------------------------------------------

enum : uint32_t {
    FvMsgCreate = 0x0001,         // second: the FvCreateParams of the window; answer -1 refuses it
    FvMsgDestroy = 0x0002,
    FvMsgActivate = 0x0006,       // first: 1 becoming active, 0 losing it
    FvMsgClose = 0x0010,
    FvMsgQuit = 0x0012,           // never dispatched: FvGetMessage answers 0 for it
    FvMsgSettingChange = 0x001A,  // sent to top-level windows when the terminal's size changes
    FvMsgNotify = 0x004E,         // second: an FvNotifyHeader*
    FvMsgKeyDown = 0x0100,        // first: an FvKey value with FvKeyShift / FvKeyCtrl
    FvMsgInitDialog = 0x0110,     // second: the dialog's creation value; answer 1 lets the layer set the focus
    FvMsgCommand = 0x0111,        // first: low 16 bits the control or command number, high 16 the
                                  // notification code; second: the control's window or 0
    FvMsgGetCheck = 0x00F0,       // answer: 1 checked, 0 clear
    FvMsgSetCheck = 0x00F1,       // first: 1 or 0
    FvMsgMouseDown = 0x0201,      // second: (row << 16) | column, in screen cells
};

// The sender's identity in every notification.
struct FvNotifyHeader {
    FvWindow from;  // the window that sends it (the property sheet)
    uint32_t id;    // the sender's control number, 0 for a sheet
    int32_t code;   // what happened
};

enum : int32_t {
    FvNotifySetActive = -200,   // the page becomes active; result 0 lets it, -1 refuses
    FvNotifyKillActive = -201,  // the page is left; result 0 lets it go
    FvNotifyApply = -202,       // the sheet is closing with OK; result 0 means no error
};

enum : uint32_t { FvButtonClicked = 0 };  // notification code of a command from a button

// Slot of the message result in a window, for FvSetWindowLong.
enum : int32_t { FvDwlMsgResult = 0 };

// Keys, with their usual virtual-key numbers.
enum : uint32_t {
    FvKeyTab = 0x09,
    FvKeyEnter = 0x0D,
    FvKeyEscape = 0x1B,
    FvKeySpace = 0x20,
    FvKeyPageUp = 0x21,
    FvKeyPageDown = 0x22,
    FvKeyLeft = 0x25,
    FvKeyUp = 0x26,
    FvKeyRight = 0x27,
    FvKeyDown = 0x28,
    FvKeyF1 = 0x70,
    FvKeyF2 = 0x71,
    FvKeyShift = 0x10000,  // added to the key
    FvKeyCtrl = 0x20000,
};

// ---- resources ---------------------------------------------------------------

enum : uint16_t {
    FvControlButton = 0x0080,  // class of check boxes in dialog templates
    FvControlStatic = 0x0082,  // class of static text
};

struct FvDialogItem {
    uint32_t style;           // FvStyle* with the control's own kind in the low bits
    int16_t x;                // dialog units: 4 per cell across, 8 per cell down
    int16_t y;
    int16_t width;
    int16_t height;
    uint16_t id;              // control number
    uint16_t controlClass;    // FvControlButton or FvControlStatic
    const char16_t* text;
};

struct FvDialogTemplate {
    uint32_t style;
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
    const char16_t* caption;  // the tab title of a property sheet page; null for none
    uint16_t pointSize;       // font, kept for the record; a terminal has one
    const char16_t* font;
    uint16_t itemCount;
    const FvDialogItem* items;
};

struct FvMenuItem {
    uint16_t command;               // 0 for a pop-up
    const char16_t* text;
    const FvMenuItem* popupItems;   // the items of a pop-up, else null
    uint16_t popupCount;
};

struct FvStringResource {
    uint32_t id;
    const char16_t* text;
};

struct FvMenuResource {
    uint32_t id;
    const FvMenuItem* items;
    uint16_t itemCount;
};

// The shell's menu bar description: 16-bit words, the menu number, the
// button count, then seven words per button: image, command, state, style,
// label string, 0, sub-menu (index of a pop-up in the menu, 0xFFFF none).
struct FvMenuBarResource {
    uint32_t id;
    const uint16_t* words;
    uint16_t wordCount;
};

struct FvDialogResource {
    uint32_t id;
    const FvDialogTemplate* dialog;
};

struct FvIconResource {
    uint32_t id;
    uint16_t width;
    uint16_t height;
    uint16_t bitsPerPixel;
    const uint32_t* palette;  // 0x00RRGGBB per colour index
    uint16_t paletteCount;
    const uint8_t* pixels;    // width * height colour indices, top row first
};

// A named resource of a named type holding one 16-bit value.
struct FvMarkerResource {
    const char16_t* type;
    const char16_t* name;
    uint16_t value;
};

// A program's resources; its address is the program's instance value.
struct FvModule {
    const FvStringResource* strings;
    uint16_t stringCount;
    const FvMenuResource* menus;
    uint16_t menuCount;
    const FvMenuBarResource* menuBars;
    uint16_t menuBarCount;
    const FvDialogResource* dialogs;
    uint16_t dialogCount;
    const FvIconResource* icons;
    uint16_t iconCount;
    const FvMarkerResource* markers;
    uint16_t markerCount;
};

using FvInstance = const FvModule*;

enum : uint32_t {
    FvResourceIcon = 3,
    FvResourceMenu = 4,
    FvResourceDialog = 5,
    FvResourceString = 6,
    FvResourceMenuBar = 10,
};

// The record of resource id of that type (FvDialogTemplate, FvMenuResource,
// FvMenuBarResource, FvIconResource, FvStringResource); null when none.
const void* FvFindResource(FvInstance instance, uint32_t id, uint32_t type);
// Copies string id into room (roomLength characters with the NUL); answers
// its length, 0 when there is no such string.
int32_t FvLoadString(FvInstance instance, uint32_t id, char16_t* room, int32_t roomLength);
const FvIconResource* FvLoadIcon(FvInstance instance, uint32_t id);
// The marker's value, or -1 when the module has none of that type and name.
int32_t FvFindMarker(FvInstance instance, const char16_t* type, const char16_t* name);

// ---- windows -------------------------------------------------------------------

enum : uint32_t {
    FvStyleChild = 0x40000000,
    FvStyleVisible = 0x10000000,
    FvStyleClipChildren = 0x02000000,
    FvStyleCaption = 0x00C00000,
    FvStyleGroup = 0x00020000,
    FvStyleTabStop = 0x00010000,
    FvStyleDialogControl = 0x00000400,
    FvStyleDialogFont = 0x00000040,
    FvButtonAutoCheckBox = 0x0003,  // kind bits of a button
    FvStaticCentre = 0x0001,        // kind bits of static text
};

constexpr int32_t FvUseDefault = INT32_MIN;  // default position or size (0x80000000)

enum : int32_t {
    FvShowHide = 0,
    FvShowNormal = 1,
    FvShowShow = 5,  // any non-zero state shows
};

struct FvWindowClass {
    uint32_t style;                // redraw bits, kept for the record: every change redraws here
    FvWindowProc procedure;
    int32_t classExtra;
    int32_t windowExtra;
    FvInstance instance;
    const FvIconResource* icon;
    intptr_t cursor;
    intptr_t background;           // an FvGetStockObject value
    const char16_t* menuName;
    const char16_t* className;
};

struct FvCreateParams {
    intptr_t creationValue;
    FvInstance instance;
    FvWindow parent;
    uint32_t style;
    const char16_t* className;
    const char16_t* title;
};

// Non-zero on success; a class name is registered once.
int FvRegisterClass(const FvWindowClass* windowClass);
FvWindow FvCreateWindow(uint32_t extendedStyle, const char16_t* className, const char16_t* title,
                        uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                        FvWindow parent, intptr_t menu, FvInstance instance, intptr_t creationValue);
// Sends the destroy message, then destroys the children that are left.
int FvDestroyWindow(FvWindow window);
// Answers 1 when the window was visible before.
int FvShowWindow(FvWindow window, int32_t showState);
int FvUpdateWindow(FvWindow window);
int FvIsWindow(FvWindow window);
int FvIsWindowVisible(FvWindow window);
int32_t FvGetWindowText(FvWindow window, char16_t* room, int32_t roomLength);
FvWindow FvGetParent(FvWindow window);
int32_t FvSetWindowLong(FvWindow window, int32_t index, int32_t value);  // answers the old value
int32_t FvGetWindowLong(FvWindow window, int32_t index);
intptr_t FvGetStockObject(int32_t object);  // 0 is the white brush

int32_t FvSendMessage(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);
int FvPostMessage(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);
void FvPostQuitMessage(int32_t exitCode);
int32_t FvDefWindowProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);

// ---- dialogs -----------------------------------------------------------------------

// Creates a dialog (hidden unless the template says visible) and its
// controls, sends FvMsgInitDialog with creationValue, and sets the focus
// when the procedure answers 1. The template must outlive the dialog.
FvWindow FvCreateDialogIndirectParam(FvInstance instance, const FvDialogTemplate* dialog,
                                     FvWindow parent, FvWindowProc procedure, intptr_t creationValue);
FvWindow FvGetDlgItem(FvWindow dialog, uint32_t id);
int32_t FvSendDlgItemMessage(FvWindow dialog, uint32_t id, uint32_t message, uintptr_t first, intptr_t second);
int FvSetFocus(FvWindow window);
FvWindow FvGetFocus(void);

// ---- the message loop ------------------------------------------------------------------

struct FvMessage {
    FvWindow window;
    uint32_t message;
    uintptr_t first;
    intptr_t second;
};

// Waits for the next message: posted ones first, then the terminal's keys
// and clicks and requests from other processes. Answers 0 for the quit
// message, 1 for any other. The filter arguments must be 0.
int FvGetMessage(FvMessage* message, FvWindow window, uint32_t first, uint32_t last);
int FvTranslateMessage(const FvMessage* message);
int32_t FvDispatchMessage(const FvMessage* message);
// Takes keyboard messages meant for the dialog or its controls: Tab and
// Shift-Tab, Down and Up move the focus between visible tab stops, Space
// clicks the focused check box. Answers 1 when it took the message.
int FvIsDialogMessage(FvWindow dialog, FvMessage* message);

// ---- the window list across processes -----------------------------------------------------

// The first top-level window of any process with that title (and class,
// when className is not null); 0 when none.
FvWindow FvFindWindow(const char16_t* className, const char16_t* title);
// Brings the window forward; in another process the request reaches its
// owner, which redraws and, inside tmux, selects its own pane. The lowest
// bit of the handle may be set. Non-zero when the request was delivered.
int FvSetForegroundWindow(FvWindow window);
FvWindow FvGetActiveWindow(void);

// ---- the shell ---------------------------------------------------------------------------------

struct FvMenuBarInfo {
    uint32_t size;              // sizeof(FvMenuBarInfo)
    FvWindow parent;
    uint32_t flags;             // FvMenuBar*
    uint32_t identifier;        // the menu bar description's number
    FvInstance resourceInstance;
    uint32_t bitmapId;          // images are not drawn on a terminal
    uint32_t imageCount;
    FvWindow menuBar;           // out: the bar's window
    uint32_t background;        // colour, 0 the shell's own
};

enum : uint32_t {
    FvMenuBarEmpty = 0x01,           // a bar without buttons
    FvMenuBarNoPanelButton = 0x04,   // no input-panel button (a terminal has none anyway)
    FvMenuBarFromResource = 0x10,    // identifier names a menu bar description in resourceInstance
};

// Creates the soft-key bar along the parent's bottom row. Non-zero on success.
int FvShellCreateMenuBar(FvMenuBarInfo* info);

struct FvInitDialogInfo {
    uint32_t mask;    // FvInitDialogMaskFlags: flags is given
    FvWindow dialog;
    uint32_t flags;   // FvInitDialog*
};

enum : uint32_t {
    FvInitDialogMaskFlags = 0x01,
    FvInitDialogFullScreen = 0x04,  // size the window to the whole screen, and again after a resize
    FvInitDialogPanelDown = 0x08,   // input panel down: no panel on a terminal
    FvInitDialogScrollBar = 0x20,   // scroll bar wanted when the page is taller than the screen
};

int FvShellInitDialog(const FvInitDialogInfo* info);

struct FvActivateInfo {
    uint32_t size;        // sizeof(FvActivateInfo)
    FvWindow lastFocus;   // the focus to give back on activation, 0 none
    uint32_t flags;
};
static_assert(sizeof(FvActivateInfo) == 12, "activation record is three 32-bit words");

// Activation: on becoming active the focus goes back to lastFocus and the
// window is redrawn; on losing it the focus is kept in lastFocus.
int FvShellHandleActivate(FvWindow window, uintptr_t first, intptr_t second, FvActivateInfo* info, uint32_t flags);
// Setting change: a window laid out full screen is laid out again.
int FvShellHandleSettingChange(FvWindow window, uintptr_t first, intptr_t second, FvActivateInfo* info);

// ---- the property sheet ------------------------------------------------------------------------

using FvSheetCallback = int32_t (*)(FvWindow sheet, uint32_t message, intptr_t value);

enum : uint32_t {
    FvSheetInitialised = 1,  // callback message: the sheet and its first page exist
    FvSheetVersion = 3,      // callback message: answer the version the program was written for
};

struct FvSheetPage {
    uint32_t size;            // sizeof(FvSheetPage)
    uint32_t flags;           // 0
    FvInstance instance;
    uint32_t templateId;      // dialog resource of the page; its caption is the tab's title
    const void* icon;
    const char16_t* title;    // null: the template's caption
    FvWindowProc procedure;
    intptr_t param;
    void* callback;           // page callback, not used
    uint32_t* referenceCount; // not used
};

struct FvSheetHeader {
    uint32_t size;            // sizeof(FvSheetHeader)
    uint32_t flags;           // FvSheet*
    FvWindow owner;
    FvInstance instance;
    const void* icon;
    const char16_t* caption;
    uint32_t pageCount;
    uint32_t startPage;
    const FvSheetPage* pages;
    FvSheetCallback callback;
};

enum : uint32_t {
    FvSheetPageRecords = 0x0008,  // pages points to page records
    FvSheetUseCallback = 0x0100,
    FvSheetMaximised = 0x2000,
};

// Runs the sheet modally. A page is created when it is first shown. OK (F1
// or a click on it) sends FvNotifyApply to every page created; when all of
// them answer 0 the sheet closes and the call answers 1. -1 when the sheet
// could not be made.
int32_t FvPropertySheet(const FvSheetHeader* header);

// ---- for tests: a screen without a terminal ------------------------------------------------------

// Draws into an in-memory screen of that size instead of the terminal, and
// makes FvGetMessage answer 0 once the posted messages are used up.
void FvUiUseMemoryScreen(int32_t columns, int32_t rows);
// Destroys every window, empties the queue and forgets registered classes.
void FvUiReset(void);
// One row of the screen drawn last, in UTF-8, into room; answers its length.
int32_t FvUiScreenRow(int32_t row, char* room, int32_t roomSize);
// Posts a key press or a click on a cell as the terminal would.
void FvUiPostKey(uint32_t key);
void FvUiPostClick(int32_t column, int32_t row);

}  // extern "C"
