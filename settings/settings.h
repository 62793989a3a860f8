// The settings program: its state and its procedures.
//
// SettingsMain -> single-instance guard -> DetectDeviceKind ->
//   RunMenuBarHost (MainWindowProc, ShowPage)   on a Smartphone
//   RunSheetHost   (SheetCallback)              on every other device
// Both hosts show OptionsPageProc (options_page.cpp) and AboutPageProc.
#pragma once

#include "fvplatform.h"
#include "fvui.h"

struct SettingsState {
    FvInstance instance;          // the program's resources
    uint32_t isSmartphone;        // 1 when the platform type is "Smartphone"
    FvWindow optionsPage;         // the two pages of the menu-bar host
    FvWindow aboutPage;
    FvWindow currentPage;         // the page the menu-bar host shows now, or 0
    FvWindow menuBar;             // of the main window, or of the property sheet
    FvActivateInfo activateInfo;  // the shell's activation record of the main window
};

extern SettingsState settings;

int32_t SettingsMain(FvInstance instance, FvInstance previous, const char16_t* commandLine, int32_t showState);
void DetectDeviceKind();

void RunMenuBarHost(int32_t showState);
int32_t MainWindowProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second);
void ShowPage(FvWindow page);

void RunSheetHost();
int32_t SheetCallback(FvWindow sheet, uint32_t message, intptr_t value);

int32_t AboutPageProc(FvWindow page, uint32_t message, uintptr_t first, intptr_t second);

int32_t OptionsPageProc(FvWindow page, uint32_t message, uintptr_t first, intptr_t second);
int32_t OptionsInit(FvWindow page);
int32_t OptionsCommand(FvWindow page, uint32_t id, FvWindow control);
void UpdateSecurityBoxes(FvWindow page);
