// The menu-bar host: a full-screen main window with the soft-key bar
// ("Done" and the "Options" pop-up) over two pages, of which one is shown.
#include "resources.h"
#include "settings.h"

namespace {

char16_t className[64];  // string 1, for as long as the class is registered
// Filled from StringTitle like className. A second instance's SettingsMain finds the running one
// by this text, so the window has to be created with it.
char16_t title[64];

// The create step: menu bar, full-screen layout, activation record.
int32_t MainWindowCreate(FvWindow window) {
    FvMenuBarInfo bar{};
    bar.size = sizeof(bar);
    bar.parent = window;
    bar.flags = FvMenuBarFromResource;
    bar.identifier = MenuBarMain;
    bar.resourceInstance = settings.instance;
    bar.bitmapId = 0;
    bar.imageCount = 0;
    bar.background = 0;
    if (!FvShellCreateMenuBar(&bar)) {
        // -1 answers the create message with a failure; RunMenuBarHost tests the created window
        // for 0 and returns before any page is made.
        return -1;
    }
    settings.menuBar = bar.menuBar;
    FvInitDialogInfo layout{FvInitDialogMaskFlags, window, FvInitDialogFullScreen | FvInitDialogPanelDown};
    if (!FvShellInitDialog(&layout)) {
        return -1;
    }
    // Kept in settings because the activate and setting-change messages later pass its address to
    // the shell, which needs the same record each time.
    settings.activateInfo = FvActivateInfo{sizeof(FvActivateInfo), 0, 0};
    return 0;
}

// Returns 0 when the module has no template of that number. The new page is a child of the main
// window and starts hidden, as its template's style lacks the visible bit.
FvWindow PageCreate(uint32_t templateId, FvWindowProc procedure, FvWindow parent) {
    auto dialog = static_cast<const FvDialogTemplate*>(FvFindResource(settings.instance, templateId, FvResourceDialog));
    if (dialog == nullptr) {
        return 0;
    }
    return FvCreateDialogIndirectParam(settings.instance, dialog, parent, procedure, 0);
}

}  // namespace

void RunMenuBarHost(int32_t showState) {
    FvLoadString(settings.instance, StringTitle, className, 64);
    FvLoadString(settings.instance, StringTitle, title, 64);
    FvWindowClass windowClass{};
    windowClass.style = 3;  // redraw on horizontal and vertical size changes
    windowClass.procedure = MainWindowProc;
    windowClass.classExtra = 0;
    windowClass.windowExtra = 0;
    windowClass.instance = settings.instance;
    windowClass.icon = FvLoadIcon(settings.instance, IconMain);
    windowClass.cursor = 0;
    windowClass.background = FvGetStockObject(0);
    windowClass.menuName = nullptr;
    windowClass.className = className;
    if (!FvRegisterClass(&windowClass)) {
        return;
    }
    FvWindow window = FvCreateWindow(0, className, title, FvStyleClipChildren, FvUseDefault, FvUseDefault,
                                     FvUseDefault, FvUseDefault, 0, 0, settings.instance, 0);
    if (window == 0) {
        return;
    }
    FvShowWindow(window, showState);
    FvUpdateWindow(window);

    // Both pages live as long as the main window, so switching only hides and shows them and the
    // check boxes keep their states. Creating the options page also runs OptionsInit, which reads
    // the configuration from the service.
    settings.optionsPage = PageCreate(DialogOptionsPage, OptionsPageProc, window);
    settings.aboutPage = PageCreate(DialogAboutPage, AboutPageProc, window);
    settings.currentPage = settings.optionsPage;
    FvShowWindow(settings.currentPage, FvShowShow);
    FvUpdateWindow(settings.currentPage);

    FvMessage message;
    // Ends on 0, the quit message, and on a negative result, an error.
    while (FvGetMessage(&message, 0, 0, 0) > 0) {
        // The shown page gets first look at each message for its keyboard handling; what it
        // consumes must not be dispatched again. The test for 0 covers messages that arrive after
        // FvMsgDestroy.
        if (settings.currentPage != 0 && FvIsDialogMessage(settings.currentPage, &message)) {
            continue;
        }
        FvTranslateMessage(&message);
        FvDispatchMessage(&message);
    }
}

int32_t MainWindowProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second) {
    switch (message) {
    case FvMsgCreate:
        return MainWindowCreate(window);
    case FvMsgDestroy:
        // Cleared before the pages go, so that the message loop no longer hands a destroyed window
        // to FvIsDialogMessage.
        settings.currentPage = 0;
        FvDestroyWindow(settings.optionsPage);
        FvDestroyWindow(settings.aboutPage);
        FvDestroyWindow(settings.menuBar);
        FvPostQuitMessage(0);
        return 0;
    case FvMsgActivate:
        FvShellHandleActivate(window, first, second, &settings.activateInfo, 0);
        return 0;
    case FvMsgClose:
        FvDestroyWindow(window);
        return 0;
    case FvMsgSettingChange:
        FvShellHandleSettingChange(window, first, second, &settings.activateInfo);
        return 0;
    case FvMsgCommand:
        // The command number is in the low 16 bits; the high half is masked off, so 40016 there
        // selects the About page whatever the rest holds.
        switch (first & 0xFFFF) {
        case CommandDone:
            // Done takes the same way out as a close from the platform: close, destroy, quit
            // message, end of the loop.
            FvSendMessage(window, FvMsgClose, 0, 0);
            break;
        case CommandBluetoothFtp:
            ShowPage(settings.optionsPage);
            break;
        case CommandAbout:
            ShowPage(settings.aboutPage);
            break;
        default:
            break;  // CommandOptions too: the pop-up is the bar's own
        }
        return 0;
    default:
        return FvDefWindowProc(window, message, first, second);
    }
}

// Hides the old page before currentPage is overwritten, as that field is the only record of which
// page is visible. Choosing the page already shown changes nothing.
void ShowPage(FvWindow page) {
    if (page == settings.currentPage) {
        return;
    }
    FvShowWindow(settings.currentPage, FvShowHide);
    FvShowWindow(page, FvShowShow);
    settings.currentPage = page;
}
