// The settings program's resource numbers, and its resources as a module.
#pragma once

#include "fvui.h"

enum : uint32_t {
    StringTitle = 1,         // class name, window title, sheet caption
    StringDone = 40011,      // label of the left soft key
    StringOptions = 40013,   // label of the right soft key
    IconMain = 101,
    MenuMain = 102,
    MenuBarMain = 102,
    DialogOptionsPage = 103,       // options page of the menu-bar host
    DialogOptionsSheetPage = 104,  // options page of the property sheet
    DialogAboutPage = 107,
    DialogAboutSheetPage = 108,
};

enum : uint16_t {
    CommandDone = 40010,
    CommandOptions = 40012,        // the Options soft key itself
    CommandBluetoothFtp = 40014,
    CommandAbout = 40016,
};

enum : uint16_t {
    BoxEnable = 1002,
    BoxAuthenticate = 1003,
    BoxEncrypt = 1004,
};

extern const FvModule settingsModule;
