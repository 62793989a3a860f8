// The property-sheet host: the two pages on tabs, closed with OK.
#include "resources.h"
#include "settings.h"

// Used on devices that are not Smartphones. The page records and the caption are locals, which
// suffices because FvPropertySheet returns only once the sheet is closed.
void RunSheetHost() {
    FvSheetPage pages[2] = {};
    pages[0].size = sizeof(FvSheetPage);
    pages[0].flags = 0;
    pages[0].instance = settings.instance;
    pages[0].templateId = DialogOptionsSheetPage;
    pages[0].procedure = OptionsPageProc;
    pages[1].size = sizeof(FvSheetPage);
    pages[1].flags = 0;
    pages[1].instance = settings.instance;
    pages[1].templateId = DialogAboutSheetPage;
    pages[1].procedure = AboutPageProc;

    char16_t caption[64];
    // The same string as the menu-bar host's title, so that SettingsMain of a second instance
    // finds the sheet as well.
    FvLoadString(settings.instance, StringTitle, caption, 64);
    FvSheetHeader header{};
    header.size = sizeof(header);
    // The first flag makes the sheet read header.pages as records, the second makes it call
    // SheetCallback.
    header.flags = FvSheetPageRecords | FvSheetUseCallback | FvSheetMaximised;
    header.owner = FvGetActiveWindow();
    header.instance = settings.instance;
    header.icon = nullptr;
    header.caption = caption;
    header.pageCount = 2;
    header.startPage = 0;
    header.pages = pages;
    header.callback = SheetCallback;
    FvPropertySheet(&header);
}

// Called by the sheet while it is set up; messages without a case of their own are answered with
// 0.
int32_t SheetCallback(FvWindow sheet, uint32_t message, intptr_t value) {
    (void)value;
    switch (message) {
    case FvSheetInitialised: {
        FvInitDialogInfo layout{FvInitDialogMaskFlags, sheet,
                                FvInitDialogFullScreen | FvInitDialogPanelDown | FvInitDialogScrollBar};
        // The bar is added only when the full-screen layout succeeded; otherwise settings.menuBar
        // is left as it was.
        if (FvShellInitDialog(&layout)) {
            FvMenuBarInfo bar{};
            bar.size = sizeof(bar);
            bar.parent = sheet;
            // An empty bar, as the sheet has tabs and needs no commands to switch pages.
            bar.flags = FvMenuBarEmpty | FvMenuBarNoPanelButton;
            bar.identifier = 0;
            bar.resourceInstance = settings.instance;
            FvShellCreateMenuBar(&bar);
            settings.menuBar = bar.menuBar;  // 0 when the shell made none
        }
        return 0;
    }
    case FvSheetVersion:
        return 0x20E;
    default:
        return 0;
    }
}
