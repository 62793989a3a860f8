// The program's shell: both page hosts driven by keys on a screen in
// memory, the main window's and the sheet's answers, the About page, the
// device kind and the single-instance guard.
#include <cstdlib>
#include <filesystem>

#include "fake_service.h"
#include "resources.h"
#include "settings.h"
#include "ui_test_support.h"

namespace {

// The fixture for tests that share the global settings record, which the hosts, window procedures
// and callbacks under test read and write. It starts from a fake service with all three
// configuration values at 1, so the expected screens show three ticked boxes.
class ShellTest : public MemoryScreenTest {
protected:
    // The base class goes first, because it sets up the memory screen and resets the window layer.
    // The settings are then replaced whole, so window handles left by an earlier test cannot pass
    // for new ones, and instance is set again because that replacement clears it.
    void SetUp() override {
        MemoryScreenTest::SetUp();
        FakeReset({1, 1, 1});
        settings = SettingsState{};
        settings.instance = &settingsModule;
    }
    // Queues the keys without handling them. Call it before running a host, since the host does
    // not return until its input has ended.
    void Keys(std::initializer_list<uint32_t> keys) {
        for (uint32_t key : keys) {
            FvUiPostKey(key);
        }
    }
};

constexpr const char* OptionsPageScreen =
    " Ferrovan\n"
    " [x] Enable Bluetooth FTP\n"
    "\n"
    " [x] Request authentication\n"
    "   [x] Request encryption\n";

constexpr const char* AboutPageScreen =
    " Ferrovan\n"
    "\n"
    " Ferrovan 1.02 for Windows Mobile®\n";

// One run of a host. The key lists are built in place in each test's array of cases, which keeps
// them alive through the loop; an initializer_list does not own its elements.
struct HostCase {
    const char* name;
    std::initializer_list<uint32_t> keys;
    const char* top;     // the screen's first rows
    const char* bottom;  // its last row
};

// Keys are used up before the picture is taken; then the layer closes the
// windows as when the terminal goes, and the host returns.
TEST_F(ShellTest, MenuBarHostPagesAndOptionsMenu) {
    // The pop-up opens with Bluetooth FTP selected, and the selection wraps at both ends. In
    // "About, then back", Up goes from the first item to About, and later two Downs go to About
    // and round to Bluetooth FTP again. The Esc case has About selected when the pop-up closes, so
    // it would show the wrong page if Esc picked the item.
    const HostCase cases[] = {
        {"starts on the options page", {}, OptionsPageScreen, " Done                           Options"},
        {"Options, About", {FvKeyF2, FvKeyDown, FvKeyEnter}, AboutPageScreen, " Done                           Options"},
        {"Options, Bluetooth FTP while shown", {FvKeyF2, FvKeyEnter}, OptionsPageScreen, " Done                           Options"},
        {"About, then back", {FvKeyF2, FvKeyUp, FvKeyEnter, FvKeyF2, FvKeyDown, FvKeyDown, FvKeyEnter},
         OptionsPageScreen, " Done                           Options"},
        {"Esc closes the pop-up", {FvKeyF2, FvKeyDown, FvKeyEscape}, OptionsPageScreen, " Done                           Options"},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        FvUiReset();
        settings = SettingsState{};
        settings.instance = &settingsModule;
        Keys(c.keys);
        RunMenuBarHost(FvShowNormal);
        std::string text = ScreenText();
        // Just the first rows are compared, as many bytes as the expected text has; the rows below
        // may hold anything.
        EXPECT_EQ(text.substr(0, std::string(c.top).size()), c.top) << text;
        EXPECT_EQ(ScreenRow(19), c.bottom);
        EXPECT_EQ(FvIsWindow(settings.optionsPage), 0);  // everything went with the main window
        EXPECT_EQ(FvIsWindow(settings.menuBar), 0);
    }
}

// The keys run out while the pop-up is open, so the picture still has it. Two items and the frame
// take four rows, 15 to 18, directly above the menu bar in row 19.
TEST_F(ShellTest, OptionsPopUpShowsItsItems) {
    Keys({FvKeyF2});
    RunMenuBarHost(FvShowNormal);
    EXPECT_EQ(ScreenRow(15), "                       ┌───────────────┐");
    EXPECT_EQ(ScreenRow(16), "                       │ Bluetooth FTP │");
    EXPECT_EQ(ScreenRow(17), "                       │ About         │");
    EXPECT_EQ(ScreenRow(18), "                       └───────────────┘");
}

// Builds the main window by hand instead of running the host, so that the answer to a single
// message can be checked with no message loop in between.
TEST_F(ShellTest, MainWindowCommands) {
    FvWindowClass windowClass{};
    windowClass.procedure = MainWindowProc;
    windowClass.className = u"Ferrovan";
    windowClass.instance = &settingsModule;
    ASSERT_TRUE(FvRegisterClass(&windowClass));
    FvWindow main = FvCreateWindow(0, u"Ferrovan", u"Ferrovan", FvStyleClipChildren, FvUseDefault, FvUseDefault,
                                   FvUseDefault, FvUseDefault, 0, 0, &settingsModule, 0);
    ASSERT_NE(main, 0u);
    FvShowWindow(main, FvShowShow);
    // The test has not asked for a menu bar itself: the main window made it while it was being
    // created or shown.
    ASSERT_NE(settings.menuBar, 0u);
    EXPECT_EQ(settings.activateInfo.size, 12u);
    auto dialog = [](uint32_t id) {
        return static_cast<const FvDialogTemplate*>(FvFindResource(&settingsModule, id, FvResourceDialog));
    };
    // The page handles go into settings before any command is sent, because that is where the main
    // window's procedure finds the pages to switch between.
    settings.optionsPage = FvCreateDialogIndirectParam(&settingsModule, dialog(DialogOptionsPage), main, OptionsPageProc, 0);
    settings.aboutPage = FvCreateDialogIndirectParam(&settingsModule, dialog(DialogAboutPage), main, AboutPageProc, 0);
    settings.currentPage = settings.optionsPage;
    FvShowWindow(settings.optionsPage, FvShowShow);

    // Neither the command of the Options key itself nor the choice of the page already shown
    // changes the current page.
    EXPECT_EQ(MainWindowProc(main, FvMsgCommand, CommandOptions, 0), 0);
    EXPECT_EQ(MainWindowProc(main, FvMsgCommand, CommandBluetoothFtp, 0), 0);
    EXPECT_EQ(settings.currentPage, settings.optionsPage);
    EXPECT_EQ(MainWindowProc(main, FvMsgCommand, CommandAbout, 0), 0);
    EXPECT_EQ(settings.currentPage, settings.aboutPage);
    EXPECT_EQ(FvIsWindowVisible(settings.aboutPage), 1);
    EXPECT_EQ(FvIsWindowVisible(settings.optionsPage), 0);
    EXPECT_EQ(MainWindowProc(main, FvMsgActivate, 1, 0), 0);
    EXPECT_EQ(MainWindowProc(main, FvMsgSettingChange, 0, 0), 0);

    // Done destroys the main window and the pages inside it, clears the current page and leaves a
    // quit message, for which FvGetMessage answers 0.
    EXPECT_EQ(MainWindowProc(main, FvMsgCommand, CommandDone, 0), 0);
    EXPECT_EQ(FvIsWindow(main), 0);
    EXPECT_EQ(FvIsWindow(settings.aboutPage), 0);
    EXPECT_EQ(settings.currentPage, 0u);
    FvMessage message;
    EXPECT_EQ(FvGetMessage(&message, 0, 0, 0), 0);  // the quit message
    EXPECT_EQ(message.first, 0u);
}

TEST_F(ShellTest, CreationFailsWithoutTheMenuBarResource) {
    const FvStringResource strings[] = {{StringTitle, u"Ferrovan"}};
    // A module is a row of tables, each followed by its count. This one has a single string and no
    // menus, menu bars or dialogs, so the title can be loaded but the bar cannot.
    const FvModule stringsOnly = {strings, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
    settings.instance = &stringsOnly;
    RunMenuBarHost(FvShowNormal);  // returns at once: the create step answered -1
    EXPECT_EQ(FvFindWindow(nullptr, u"Ferrovan"), 0u);
    EXPECT_EQ(settings.optionsPage, 0u);
    EXPECT_EQ(fake.opens, 0);
}

TEST_F(ShellTest, SheetHostTabsAndPages) {
    // Going to About moves its text one row down and one column right compared with the menu bar
    // host. In the Tab case the focus starts on the first box, so the third Tab reaches the tabs
    // and Right selects About. In the last case About has no box to take the focus, so it stays on
    // the tabs and Left works.
    const HostCase cases[] = {
        {"starts on the options tab", {},
         " Ferrovan                            OK\n"
         " [x] Enable Bluetooth FTP\n"
         "\n"
         " [x] Request authentication\n"
         "   [x] Request encryption\n",
         ""},
        {"Ctrl-PgDn", {FvKeyPageDown | FvKeyCtrl},
         " Ferrovan                            OK\n"
         "\n"
         "\n"
         "  Ferrovan 1.02 for Windows Mobile®\n",
         ""},
        {"Tab past the boxes, then Right on the tabs", {FvKeyTab, FvKeyTab, FvKeyTab, FvKeyRight},
         " Ferrovan                            OK\n\n\n  Ferrovan 1.02", ""},
        {"Ctrl-PgUp wraps to About, Left comes back",
         {FvKeyPageUp | FvKeyCtrl, FvKeyLeft}, " Ferrovan                            OK\n [x] Enable", ""},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        FvUiReset();
        settings = SettingsState{};
        settings.instance = &settingsModule;
        Keys(c.keys);
        RunSheetHost();
        std::string text = ScreenText();
        EXPECT_EQ(text.substr(0, std::string(c.top).size()), c.top) << text;
        EXPECT_EQ(ScreenRow(19), c.bottom);  // the sheet's empty menu bar
        EXPECT_NE(settings.menuBar, 0u);
    }
    FvUiReset();
    RunSheetHost();
    // The tabs stand in row 18 because the sheet's menu bar has the last row; brackets mark the
    // current tab.
    EXPECT_EQ(ScreenRow(18), " [Bluetooth FTP]  About");
}

TEST_F(ShellTest, SheetCallbackAnswers) {
    // 526 is 0x20E (512 + 14), the same answer that the callback in window_layer_test.cpp gives.
    EXPECT_EQ(SheetCallback(0, FvSheetVersion, 0), 526);
    EXPECT_EQ(SheetCallback(0, 2, 0), 0);
    FvWindow sheet = HostCreate();
    EXPECT_EQ(SheetCallback(sheet, FvSheetInitialised, 0), 0);
    EXPECT_NE(settings.menuBar, 0u);
    EXPECT_EQ(FvGetParent(settings.menuBar), sheet);
    // 99 is a marker: if the callback made a bar for the unknown sheet, the value would change.
    settings.menuBar = 99;
    EXPECT_EQ(SheetCallback(12345, FvSheetInitialised, 0), 0);  // no such sheet: no layout, bar untouched
    EXPECT_EQ(settings.menuBar, 99u);
}

TEST_F(ShellTest, AboutPageAnswers) {
    // A plain host window plays the sheet. The page handle passed below is 0, so the page has to
    // find the sheet through the notification header.
    FvWindow sheet = HostCreate();
    EXPECT_EQ(AboutPageProc(0, FvMsgInitDialog, 0, 0), 1);
    struct Case {
        int32_t code;
        int32_t answer;
        int32_t result;
    } cases[] = {{FvNotifyApply, 1, 0}, {FvNotifySetActive, 0, 7}, {FvNotifyKillActive, 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // 7 is a marker that shows whether the page wrote a result. Apply is answered 1 and
        // overwrites it with 0; the other two are answered 0 and leave 7 in place.
        FvSetWindowLong(sheet, FvDwlMsgResult, 7);
        FvNotifyHeader header{sheet, 0, c.code};
        EXPECT_EQ(AboutPageProc(0, FvMsgNotify, 0, reinterpret_cast<intptr_t>(&header)), c.answer);
        EXPECT_EQ(FvGetWindowLong(sheet, FvDwlMsgResult), c.result);
    }
    EXPECT_EQ(AboutPageProc(0, FvMsgCommand, CommandAbout, 0), 0);
}

TEST_F(ShellTest, DeviceKindFromThePlatformType) {
    struct Case {
        // The match covers the whole word and its case: "smartphone" and "Smartphone2" both leave
        // the flag at 0.
        const char* type;
        uint32_t smartphone;
    } cases[] = {{"Smartphone", 1}, {"PocketPC", 0}, {"smartphone", 0}, {"Smartphone2", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        setenv("FVO_PLATFORM_TYPE", c.type, 1);
        // Cleared for each case, so that the 1 from the first case cannot carry over into the
        // next.
        settings.isSmartphone = 0;
        DetectDeviceKind();
        EXPECT_EQ(settings.isSmartphone, c.smartphone);
    }
    unsetenv("FVO_PLATFORM_TYPE");
}

TEST_F(ShellTest, SecondInstanceEndsWithoutAWindow) {
    // The process id in the folder's name keeps test runs that overlap from sharing a runtime
    // folder.
    std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("fvsettings-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("FVO_PLATFORM_TYPE", "Smartphone", 1);
    // The test plays the first instance by holding the mutex name itself. The last error tells
    // whether someone else had the name already, which would spoil the test.
    FvHandle first = FvMutexCreate(0, u"_FERROVAN_EXE_MUTEX_");
    ASSERT_NE(first, 0);
    ASSERT_NE(FvGetLastError(), FvErrorAlreadyExists);
    EXPECT_EQ(SettingsMain(&settingsModule, nullptr, u"", FvShowNormal), 0);
    EXPECT_EQ(FvGetActiveWindow(), 0u);  // nothing was created
    EXPECT_EQ(fake.opens, 0);
    // Gives up the name, so that the next SettingsMain call counts as the first instance.
    FvCloseHandle(first);

    // A first instance runs its host and gives the name back at its end.
    EXPECT_EQ(SettingsMain(&settingsModule, nullptr, u"", FvShowNormal), 0);
    EXPECT_EQ(fake.opens, 1);
    FvHandle again = FvMutexCreate(0, u"_FERROVAN_EXE_MUTEX_");
    EXPECT_NE(FvGetLastError(), FvErrorAlreadyExists);
    FvCloseHandle(again);
    // The environment belongs to the whole process, so both variables are removed before other
    // tests run.
    unsetenv("FVO_PLATFORM_TYPE");
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

}  // namespace
