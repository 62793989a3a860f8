// The settings program's resources: strings, the menu and the soft-key bar
// description, the four dialog templates in dialog units, the icon and the
// high-resolution marker. The program asks for each by its number.
#include "resources.h"

namespace {

// StringTitle serves as class name, window title and sheet caption, and SettingsMain searches for
// it; changing the text changes all of them together. The count 3 is repeated in settingsModule.
const FvStringResource strings[] = {
    {StringTitle, u"Ferrovan"},
    {StringDone, u"Done"},
    {StringOptions, u"Options"},
};

// The commands that MainWindowProc turns into ShowPage calls. The 2 in the pop-up's entry of
// mainItems is this array's length.
const FvMenuItem optionsItems[] = {
    {CommandBluetoothFtp, u"Bluetooth FTP", nullptr, 0},
    {CommandAbout, u"About", nullptr, 0},
};

// The position matters: counted from 0, the pop-up is entry 1, and the Options button in
// menuBarWords names it by that index. Putting an item before it means changing that word too.
const FvMenuItem mainItems[] = {
    {CommandDone, u"Done", nullptr, 0},
    {0, u"Options", optionsItems, 2},  // pop-up 1
};

// MenuMain and MenuBarMain are both 102. That is no clash, since menus and soft-key bars are kept
// in separate tables.
const FvMenuResource menus[] = {
    {MenuMain, mainItems, 2},
};

// Stands in the image word of a button that shows only its label.
constexpr uint16_t NoImage = 0xFFFE;
// Marks a button that sends its command instead of opening a pop-up; it cannot be 0, which would
// be a valid index into the menu.
constexpr uint16_t NoSubMenu = 0xFFFF;
constexpr uint16_t ButtonEnabled = 0x04;
constexpr uint16_t StyleSizeToFit = 0x10;
// Combined with StyleSizeToFit for the Options button: 0x08 | 0x10 gives 0x18.
constexpr uint16_t StyleDropDown = 0x08;

// Menu number, button count, then per button: image, command, state,
// style, label string, 0, sub-menu.
const uint16_t menuBarWords[] = {
    MenuMain, 2,
    NoImage, CommandDone, ButtonEnabled, StyleSizeToFit, StringDone, 0, NoSubMenu,
    NoImage, CommandOptions, ButtonEnabled, StyleDropDown | StyleSizeToFit, StringOptions, 0, 1,
};

// The length is in words, not bytes: 2 for the head and 7 for each of the two buttons, 16 in all.
// It follows the array by itself, but the button count inside the array does not.
const FvMenuBarResource menuBars[] = {
    {MenuBarMain, menuBarWords, sizeof(menuBarWords) / sizeof(menuBarWords[0])},
};

// An automatic box flips its own mark on a click, so OptionsCommand reads the state after the
// click and needs to set only the other box.
constexpr uint32_t CheckBoxStyle = 0x50010003;  // child, visible, tab stop, automatic check box
constexpr uint32_t StaticStyle = 0x50020001;    // child, visible, group, centred
// Without the visible bit 0x10000000 that the controls carry: RunMenuBarHost decides which page
// appears.
constexpr uint32_t PageStyle = 0x40000040;      // child, font given
// PageStyle's bits plus 0x00C00000 for the caption and 0x400 for the control style.
constexpr uint32_t SheetPageStyle = 0x40C00440; // child, caption, control, font given
// For texts that no code looks up or gets commands from.
constexpr uint16_t NoId = 0xFFFF;

// The encryption box stands 8 units further in, under the authentication
// box that it depends on.
const FvDialogItem optionsItemsOfPage[] = {
    {CheckBoxStyle, 7, 7, 86, 10, BoxEnable, FvControlButton, u"Enable Bluetooth FTP"},
    {CheckBoxStyle, 7, 19, 91, 10, BoxAuthenticate, FvControlButton, u"Request authentication"},
    {CheckBoxStyle, 15, 31, 79, 10, BoxEncrypt, FvControlButton, u"Request encryption"},
};

const FvDialogItem aboutItemsOfPage[] = {
    {StaticStyle, 7, 10, 134, 10, NoId, FvControlStatic, u"Ferrovan 1.02 for Windows Mobile®"},
};

// A wider copy of the text for the sheet's page: 7 + 146 = 153 of 160 units, which leaves 7 on the
// right as on the left and so keeps the centred text in the middle.
const FvDialogItem aboutItemsOfSheetPage[] = {
    {StaticStyle, 7, 20, 146, 10, NoId, FvControlStatic, u"Ferrovan 1.02 for Windows Mobile®"},
};

// The 3 is the number of items and has to follow optionsItemsOfPage. The widest box ends at 7 + 91
// = 98 of the page's 100 units.
const FvDialogTemplate optionsPage = {
    PageStyle, 0, 0, 100, 108, nullptr, 8, u"System", 3, optionsItemsOfPage,
};

// Shares its items with optionsPage, so OptionsPageProc finds the same box numbers under either
// host. The caption becomes the text of the page's tab.
const FvDialogTemplate optionsSheetPage = {
    SheetPageStyle, 0, 0, 160, 175, u"Bluetooth FTP", 8, u"System", 3, optionsItemsOfPage,
};

const FvDialogTemplate aboutPage = {
    PageStyle, 0, 0, 140, 108, nullptr, 8, u"MS Sans Serif", 1, aboutItemsOfPage,
};

const FvDialogTemplate aboutSheetPage = {
    SheetPageStyle, 0, 0, 160, 175, u"About", 8, u"MS Shell Dlg", 1, aboutItemsOfSheetPage,
};

// PageCreate looks up DialogOptionsPage and DialogAboutPage here; RunSheetHost names the two sheet
// pages in its page records.
const FvDialogResource dialogs[] = {
    {DialogOptionsPage, &optionsPage},
    {DialogOptionsSheetPage, &optionsSheetPage},
    {DialogAboutPage, &aboutPage},
    {DialogAboutSheetPage, &aboutSheetPage},
};

// 0 transparent, 1 outline, 2 folder, 3 arrow.
const uint32_t iconPalette[] = {0xFFFFFF, 0x203060, 0xF0C040, 0x2060E0};

// One byte per pixel, row after row, each an index into iconPalette, so values have to stay below
// 4. The pixel in column x of row y is at y * 32 + x: the outline's first one, row 6 and column 2,
// is element 194.
const uint8_t iconPixels[32 * 32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0,
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// The 4 after iconPalette is its number of colours; a new colour has to raise it.
const FvIconResource icons[] = {
    {IconMain, 32, 32, 8, iconPalette, 4, iconPixels},
};

// Tells the platform that the program draws correctly on high-resolution
// screens.
const FvMarkerResource markers[] = {
    {u"CEUX", u"HI_RES_AWARE", 1},
};

}  // namespace

// The one way to the tables above, which are local to this file; main passes it to SettingsMain as
// the instance. Each table is followed by its length, written by hand: too small a number hides
// the last entries, too large a one lets a lookup run past the end.
const FvModule settingsModule = {
    strings, 3,
    menus, 1,
    menuBars, 1,
    dialogs, 4,
    icons, 1,
    markers, 1,
};
