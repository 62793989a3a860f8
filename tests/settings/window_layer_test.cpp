// The window layer on its own: dialog units, keyboard navigation, clicks,
// the pop-up menu and the property sheet's notifications.
#include <vector>

#include "ui_test_support.h"

namespace {

// A visible check box that Tab can reach and that changes its own tick when pressed.
constexpr uint32_t Box = FvStyleChild | FvStyleVisible | FvStyleTabStop | FvButtonAutoCheckBox;

// The numbers after the style are x, y, width, height and id, in dialog units. Here four units
// make a column and eight a row, rounded down: x 7 is column 1 and x 15 column 3, while y 7, 19,
// 31 and 48 are page rows 0, 2, 3 and 6. The title takes screen row 0, so "Third" appears in
// screen row 4. "middle" is centred in 160 units, or 40 columns, and starts at (40 - 6) / 2 = 17.
const FvDialogItem items[] = {
    {Box, 7, 7, 86, 10, 11, FvControlButton, u"First"},
    {Box, 7, 19, 91, 10, 12, FvControlButton, u"Second"},
    {Box, 15, 31, 79, 10, 13, FvControlButton, u"Third"},
    {FvStyleChild | FvStyleVisible | FvStaticCentre, 0, 48, 160, 10, 0xFFFF, FvControlStatic, u"middle"},
};
const FvDialogTemplate dialog = {FvStyleChild, 0, 0, 160, 120, u"Page", 8, u"System", 4, items};

struct Seen {
    uint32_t message;
    uintptr_t first;
    intptr_t second;
};
// Global because a dialog procedure is a plain function with no test object to write to; SetUp
// empties it.
std::vector<Seen> seen;

// Logs commands and answers 1 for them. It also answers 1 to the initialise message, which lets
// the dialog place the focus, and 0 to everything else.
int32_t RecordingProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second) {
    (void)window;
    if (message == FvMsgCommand) {
        seen.push_back({message, first, second});
        return 1;
    }
    return message == FvMsgInitDialog ? 1 : 0;
}

class WindowLayerTest : public MemoryScreenTest {
protected:
    // The host has to exist before the page, which is created inside it. The template lacks the
    // visible style, so the page must be shown explicitly.
    void SetUp() override {
        MemoryScreenTest::SetUp();
        seen.clear();
        host = HostCreate();
        page = FvCreateDialogIndirectParam(nullptr, &dialog, host, RecordingProc, 0);
        FvShowWindow(page, FvShowShow);
    }
    // Gives the id of the focused box, or 0 when nothing or some other window has the focus. Both
    // returns in the lambda must be unsigned, or its return type could not be deduced.
    uint32_t FocusId() {
        return FvGetFocus() == 0 ? 0 : [&] {
            for (uint32_t id : {11u, 12u, 13u}) {
                if (FvGetDlgItem(page, id) == FvGetFocus()) {
                    return id;
                }
            }
            return 0u;
        }();
    }
    FvWindow host = 0;
    FvWindow page = 0;
};

TEST_F(WindowLayerTest, DialogUnitsMapToCells) {
    std::string text = ScreenText();
    // Cuts the screen just after the "middle" row: 7 is the six letters and the line end.
    EXPECT_EQ(text.substr(0, text.find("middle") + 7),
              " Host\n"
              " [ ] First\n"
              "\n"
              " [ ] Second\n"
              "   [ ] Third\n"
              "\n"
              "\n"
              "                 middle\n");
}

TEST_F(WindowLayerTest, KeysMoveTheFocusOverVisibleTabStops) {
    EXPECT_EQ(FocusId(), 11u);  // the initialise answer 1 gave the first tab stop the focus
    // Each step starts where the one before ended: 11, 12, 13, round to 11, back round to 13, then
    // 12. Reordering the steps changes the expected ids.
    struct Step {
        uint32_t key;
        uint32_t focus;
    } steps[] = {
        {FvKeyTab, 12}, {FvKeyDown, 13}, {FvKeyTab, 11}, {FvKeyUp, 13}, {FvKeyTab | FvKeyShift, 12},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(KeyToDialog(page, s.key), 1);
        EXPECT_EQ(FocusId(), s.focus);
    }
    FvSetFocus(FvGetDlgItem(page, 13));
    FvShowWindow(FvGetDlgItem(page, 13), FvShowHide);
    EXPECT_EQ(FocusId(), 11u);  // the focus left the hidden box
    // From 11 the first Tab goes to 12 and the second back to 11; with the third box visible it
    // would end on 13.
    KeyToDialog(page, FvKeyTab);
    KeyToDialog(page, FvKeyTab);
    EXPECT_EQ(FocusId(), 11u);  // 13 is skipped while hidden
}

TEST_F(WindowLayerTest, SpaceAndClicksToggleAndTellTheDialog) {
    FvSetFocus(FvGetDlgItem(page, 12));
    EXPECT_EQ(KeyToDialog(page, FvKeySpace), 1);
    EXPECT_EQ(FvSendDlgItemMessage(page, 12, FvMsgGetCheck, 0, 0), 1);
    // The third box starts at column 3 of row 4, so column 6 lies inside it. Unlike KeyToDialog, a
    // posted click waits in the queue and has to be fetched and dispatched.
    FvUiPostClick(6, 4);  // on the label of the third box
    FvMessage message;
    ASSERT_EQ(FvGetMessage(&message, 0, 0, 0), 1);
    FvDispatchMessage(&message);
    EXPECT_EQ(FvSendDlgItemMessage(page, 13, FvMsgGetCheck, 0, 0), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 12u);  // notification code 0 in the high half
    EXPECT_EQ(seen[0].second, static_cast<intptr_t>(FvGetDlgItem(page, 12)));
    EXPECT_EQ(seen[1].first, 13u);
    EXPECT_EQ(ScreenRow(4), "   [x] Third");
    EXPECT_EQ(KeyToDialog(page, FvKeyF1), 0);  // not the dialog's
}

// A menu bar over a window that records its commands.
const FvStringResource strings[] = {{1, u"Left"}, {2, u"Right"}};
const FvMenuItem popupItems[] = {{501, u"One", nullptr, 0}, {502, u"Two", nullptr, 0}, {503, u"Three", nullptr, 0}};
const FvMenuItem menuItems[] = {{500, u"Left", nullptr, 0}, {0, u"Right", popupItems, 3}};
const FvMenuResource menus[] = {{7, menuItems, 2}};
const uint16_t barWords[] = {7, 2, 0xFFFE, 500, 4, 0x10, 1, 0, 0xFFFF, 0xFFFE, 600, 4, 0x18, 2, 0, 1};
// 16 is the number of entries in barWords and has to change with it.
const FvMenuBarResource bars[] = {{7, barWords, 16}};
const FvModule module = {strings, 2, menus, 1, bars, 1, nullptr, 0, nullptr, 0, nullptr, 0};

std::vector<uint32_t> commands;

// Keeps commands from the default procedure and logs them in order; all other messages get the
// default treatment.
int32_t CommandsProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second) {
    if (message == FvMsgCommand) {
        commands.push_back(static_cast<uint32_t>(first));
        return 0;
    }
    return FvDefWindowProc(window, message, first, second);
}

TEST_F(MemoryScreenTest, SoftKeysAndPopUp) {
    FvWindowClass windowClass{};
    windowClass.procedure = CommandsProc;
    windowClass.className = u"Commands";
    FvRegisterClass(&windowClass);
    FvWindow window = FvCreateWindow(0, u"Commands", u"Menu", FvStyleVisible, 0, 0, 0, 0, 0, 0, &module, 0);
    FvMenuBarInfo info{sizeof(info), window, FvMenuBarFromResource, 7, &module, 0, 0, 0, 0};
    ASSERT_TRUE(FvShellCreateMenuBar(&info));
    EXPECT_EQ(ScreenRow(19), " Left                             Right");
    // F2 first sends 600 as the pop-up opens, and Enter then sends the selected item. One (501) is
    // selected at the start, so two Downs reach Three (503), and so does a single Up by wrapping.
    // Escape closes the pop-up without a command, after which F1 works as usual and sends 500.
    struct Case {
        std::vector<uint32_t> keys;
        std::vector<uint32_t> commands;
    } cases[] = {
        {{FvKeyF1}, {500}},
        {{FvKeyF2, FvKeyEnter}, {600, 501}},
        {{FvKeyF2, FvKeyDown, FvKeyDown, FvKeyEnter}, {600, 503}},
        {{FvKeyF2, FvKeyUp, FvKeyEnter}, {600, 503}},
        {{FvKeyF2, FvKeyDown, FvKeyEscape, FvKeyF1}, {600, 500}},
    };
    for (const Case& c : cases) {
        commands.clear();
        for (uint32_t key : c.keys) {
            FvUiPostKey(key);
        }
        FvMessage message;
        // The close message marks the end of the posted keys. It is taken off the queue but not
        // dispatched, so the same window serves the next case.
        while (FvGetMessage(&message, 0, 0, 0) == 1 && message.message != FvMsgClose) {
            FvDispatchMessage(&message);
        }
        EXPECT_EQ(commands, c.commands);
    }
    commands.clear();
    FvUiPostClick(2, 19);
    FvMessage message;
    ASSERT_EQ(FvGetMessage(&message, 0, 0, 0), 1);
    FvDispatchMessage(&message);
    EXPECT_EQ(commands, std::vector<uint32_t>{500});
    // The module has no menu bar with id 8, so creation must fail.
    FvMenuBarInfo bad{sizeof(info), window, FvMenuBarFromResource, 8, &module, 0, 0, 0, 0};
    EXPECT_FALSE(FvShellCreateMenuBar(&bad));
}

// Sheet pages that record their notifications and answer as told.
struct PageLog {
    std::vector<int32_t> codes;
    // RunSheet uses 0 for a page that refuses nothing.
    int32_t refuseCode;  // answered with message result 1
};
PageLog logs[2];
std::vector<uint32_t> callbacks;

// Shared by both pages; index picks the log. A refusal goes into the message result of the window
// that sent the notification, not into the return value: -1 for set-active, 1 for the others. For
// example, a refused apply stores 1 and still returns 1.
int32_t PageProc(int index, FvWindow page, uint32_t message, intptr_t second) {
    (void)page;
    if (message == FvMsgInitDialog) {
        return 1;
    }
    if (message == FvMsgNotify) {
        auto header = reinterpret_cast<const FvNotifyHeader*>(second);
        logs[index].codes.push_back(header->code);
        if (header->code == logs[index].refuseCode) {
            FvSetWindowLong(header->from, FvDwlMsgResult, header->code == FvNotifySetActive ? -1 : 1);
        }
        return 1;
    }
    return 0;
}
// A page procedure has no parameter for its index, so each page gets a small function that fixes
// it.
int32_t FirstPage(FvWindow w, uint32_t m, uintptr_t, intptr_t s) { return PageProc(0, w, m, s); }
int32_t SecondPage(FvWindow w, uint32_t m, uintptr_t, intptr_t s) { return PageProc(1, w, m, s); }
int32_t Callback(FvWindow, uint32_t message, intptr_t) {
    callbacks.push_back(message);
    return message == FvSheetVersion ? 0x20E : 0;
}

// The item count of 1 takes just the "First" box from the shared list; the second page has no
// controls at all.
const FvDialogTemplate firstTemplate = {FvStyleChild, 0, 0, 160, 120, u"One", 8, u"System", 1, items};
const FvDialogTemplate secondTemplate = {FvStyleChild, 0, 0, 160, 120, u"Two", 8, u"System", 0, nullptr};
const FvDialogResource sheetDialogs[] = {{1, &firstTemplate}, {2, &secondTemplate}};
const FvModule sheetModule = {nullptr, 0, nullptr, 0, nullptr, 0, sheetDialogs, 2, nullptr, 0, nullptr, 0};

// Runs a two-page sheet to its end and returns 1 if it was closed with OK, 0 if its input ended
// first. The logs start afresh on each call, so check them before the next one. Clicks are posted
// by the caller beforehand.
int32_t RunSheet(std::vector<uint32_t> keys, int32_t firstRefuses = 0) {
    logs[0] = PageLog{{}, firstRefuses};
    logs[1] = PageLog{{}, 0};
    callbacks.clear();
    for (uint32_t key : keys) {
        FvUiPostKey(key);
    }
    FvSheetPage pages[2] = {{sizeof(FvSheetPage), 0, &sheetModule, 1, nullptr, nullptr, FirstPage, 0, nullptr, nullptr},
                            {sizeof(FvSheetPage), 0, &sheetModule, 2, nullptr, nullptr, SecondPage, 0, nullptr, nullptr}};
    FvSheetHeader header{sizeof(header), FvSheetPageRecords | FvSheetUseCallback, 0, &sheetModule, nullptr, u"Sheet",
                         2, 0, pages, Callback};
    return FvPropertySheet(&header);
}

TEST_F(MemoryScreenTest, SheetNotifiesItsPages) {
    EXPECT_EQ(RunSheet({FvKeyF1}), 1);
    EXPECT_EQ(callbacks, (std::vector<uint32_t>{FvSheetVersion, FvSheetInitialised}));
    EXPECT_EQ(logs[0].codes, (std::vector<int32_t>{FvNotifySetActive, FvNotifyApply}));
    EXPECT_TRUE(logs[1].codes.empty());  // never shown, never made, not asked

    // Moving on tells the first page it is being left before the second becomes active. OK then
    // asks both pages to apply, since both have been made by now.
    EXPECT_EQ(RunSheet({FvKeyPageDown | FvKeyCtrl, FvKeyF1}), 1);
    EXPECT_EQ(logs[0].codes, (std::vector<int32_t>{FvNotifySetActive, FvNotifyKillActive, FvNotifyApply}));
    EXPECT_EQ(logs[1].codes, (std::vector<int32_t>{FvNotifySetActive, FvNotifyApply}));

    // Input ends without OK: the sheet closes without applying.
    EXPECT_EQ(RunSheet({FvKeyPageDown | FvKeyCtrl}), 0);
    EXPECT_EQ(logs[0].codes, (std::vector<int32_t>{FvNotifySetActive, FvNotifyKillActive}));
    EXPECT_EQ(logs[1].codes, (std::vector<int32_t>{FvNotifySetActive}));
    EXPECT_EQ(ScreenRow(19), "  One  [Two]");  // no menu bar: the tabs take the last row

    // A page that refuses to be left keeps the sheet on it; one that
    // reports an error at OK keeps the sheet open.
    EXPECT_EQ(RunSheet({FvKeyPageDown | FvKeyCtrl}, FvNotifyKillActive), 0);
    EXPECT_TRUE(logs[1].codes.empty());
    EXPECT_EQ(ScreenRow(19), " [One]  Two");
    EXPECT_EQ(RunSheet({FvKeyF1}, FvNotifyApply), 0);  // still open when the input ended
    EXPECT_EQ(logs[0].codes, (std::vector<int32_t>{FvNotifySetActive, FvNotifyApply}));
}

TEST_F(MemoryScreenTest, SheetClickOnOkAndOnTabs) {
    // With the first tab current the row reads " [One]  Two", which puts the T of "Two" in column
    // 8.
    FvUiPostClick(8, 19);  // the "Two" tab
    EXPECT_EQ(RunSheet({}), 0);
    EXPECT_EQ(ScreenRow(19), "  One  [Two]");
    // A click on OK in the title row ends the sheet as F1 does, with the answer 1.
    FvUiPostClick(38, 0);  // OK
    EXPECT_EQ(RunSheet({}), 1);
}

}  // namespace
