// The options page against a stand-in device: what the boxes show, what
// each click sends, and the page's answers.
#include "fake_service.h"
#include "resources.h"
#include "settings.h"
#include "ui_test_support.h"

namespace {

constexpr ServiceConfig AllOn{1, 1, 1};
constexpr ServiceConfig AllOff{0, 0, 0};

// The order differs from ServiceConfig, whose second value is encryption and third authentication:
// the record {1, 1, 0} appears here as {1, 0, 1}.
struct Boxes {
    int enable;        // check states
    int authenticate;
    int encrypt;
    bool securityShown;  // 1003 and 1004 on screen
};

bool operator==(const Boxes& a, const Boxes& b) {
    return a.enable == b.enable && a.authenticate == b.authenticate && a.encrypt == b.encrypt &&
           a.securityShown == b.securityShown;
}

// GoogleTest finds this by argument lookup and prints the boxes by control number when a
// comparison fails.
void PrintTo(const Boxes& b, std::ostream* out) {
    *out << "{1002 " << b.enable << ", 1003 " << b.authenticate << ", 1004 " << b.encrypt
         << (b.securityShown ? ", shown}" : ", hidden}");
}

// Drives the real page procedure in a host window against the fake device. Open must come first in
// a test, as the other helpers work on the page it makes.
class OptionsPageTest : public MemoryScreenTest {
protected:
    // Opens the menu-bar host's options page on a device holding stored.
    void Open(ServiceConfig stored, bool deviceExists = true, bool activationWorks = false, bool getFails = false) {
        // The reset comes before the flags because it sets them itself, and both come before the
        // page is created, as the page reads its configuration while it is being set up.
        FakeReset(stored);
        fake.deviceExists = deviceExists;
        fake.activationWorks = activationWorks;
        fake.getFails = getFails;
        host = HostCreate();
        auto dialog = static_cast<const FvDialogTemplate*>(
            FvFindResource(&settingsModule, DialogOptionsPage, FvResourceDialog));
        page = FvCreateDialogIndirectParam(&settingsModule, dialog, host, OptionsPageProc, 0);
        ASSERT_NE(page, 0u);
        FvShowWindow(page, FvShowShow);
    }

    // The check states are read even from hidden boxes, so a test can see that hiding keeps them.
    // Authentication and encryption must be shown or hidden together; if they differ, the test
    // fails and the first one's state is returned.
    Boxes Shown() {
        auto check = [this](uint32_t id) { return FvSendDlgItemMessage(page, id, FvMsgGetCheck, 0, 0); };
        bool authShown = FvIsWindowVisible(FvGetDlgItem(page, BoxAuthenticate)) != 0;
        bool encShown = FvIsWindowVisible(FvGetDlgItem(page, BoxEncrypt)) != 0;
        EXPECT_EQ(authShown, encShown);
        return Boxes{check(BoxEnable), check(BoxAuthenticate), check(BoxEncrypt), authShown};
    }

    // A click on the box through the keyboard: focus it, press Space.
    void Click(uint32_t id) {
        FvSetFocus(FvGetDlgItem(page, id));
        // The answer 1 means the dialog took the key, so a click that never arrived fails here and
        // not in a later comparison.
        EXPECT_EQ(KeyToDialog(page, FvKeySpace), 1);
    }

    FvWindow host = 0;
    FvWindow page = 0;
};

// One way of opening the page: the device's state, then the boxes and the currentConfig it must
// lead to. A failed read leaves both all zero, not the stored record.
struct InitCase {
    const char* name;
    ServiceConfig stored;
    bool deviceExists;
    bool activationWorks;
    bool getFails;
    Boxes shown;
    ServiceConfig current;
};

TEST_F(OptionsPageTest, ShowsTheConfigurationAsReadUnchanged) {
    const InitCase cases[] = {
        {"all on", AllOn, true, false, false, {1, 1, 1, true}, AllOn},
        {"encrypt without authenticate stays so", {1, 1, 0}, true, false, false, {1, 0, 1, true}, {1, 1, 0}},
        {"disabled hides the two, keeps them", {0, 1, 1}, true, false, false, {0, 1, 1, false}, {0, 1, 1}},
        {"device missing, activation gives it", AllOn, false, true, false, {1, 1, 1, true}, AllOn},
        {"device missing, no activation", AllOn, false, false, false, {0, 0, 0, false}, AllOff},
        {"read refused", AllOn, true, false, true, {0, 0, 0, false}, AllOff},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes a new host and page, so the windows of the case before are cleared away
        // first.
        FvUiReset();
        Open(c.stored, c.deviceExists, c.activationWorks, c.getFails);
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(currentConfig, c.current);
        // Merely opening the page must not write settings or start the service, so the one call
        // permitted is the read. With neither device nor activation there is none.
        ASSERT_LE(fake.calls.size(), 1u);
        if (!fake.calls.empty()) {
            EXPECT_EQ(fake.calls[0].code, CtlGetConfig);
        }
        // Activation is a fallback, tried once and only when the open finds no device.
        EXPECT_EQ(fake.activations, c.deviceExists ? 0 : 1);
        // An activated handle has to be closed as well but is not counted in opens: with the
        // device missing and activation working, opens is 0 and closes 1.
        EXPECT_EQ(fake.closes, fake.opens + (c.activationWorks && !c.deviceExists ? 1 : 0));
    }
}

// One click from a stored record: the boxes afterwards, the record sent, and the control code that
// must follow it.
struct ClickCase {
    const char* name;
    ServiceConfig stored;
    uint32_t box;
    Boxes shown;
    ServiceConfig sent;
    uint32_t then;  // CtlStart or CtlStop
};

// The two security boxes depend on each other in one direction each. From {1, 0, 0}, checking
// encryption also checks authentication and sends {1, 1, 1}; from all on, clearing authentication
// also clears encryption and sends {1, 0, 0}. The enable box alone decides between start and stop.
TEST_F(OptionsPageTest, EachClickSendsTheRecordThenStartOrStop) {
    const ClickCase cases[] = {
        {"encryption pulls authentication on", {1, 0, 0}, BoxEncrypt, {1, 1, 1, true}, {1, 1, 1}, CtlStart},
        {"clearing authentication clears encryption", AllOn, BoxAuthenticate, {1, 0, 0, true}, {1, 0, 0}, CtlStart},
        {"clearing encryption keeps authentication", AllOn, BoxEncrypt, {1, 1, 0, true}, {1, 0, 1}, CtlStart},
        {"checking authentication alone", {1, 0, 0}, BoxAuthenticate, {1, 1, 0, true}, {1, 0, 1}, CtlStart},
        {"disabling hides and keeps the two", AllOn, BoxEnable, {0, 1, 1, false}, {0, 1, 1}, CtlStop},
        {"enabling shows them as they were", {0, 1, 0}, BoxEnable, {1, 0, 1, true}, {1, 1, 0}, CtlStart},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        FvUiReset();
        Open(c.stored);
        // Drops the read made on opening, so the two calls counted below belong to the click.
        fake.calls.clear();
        // Guards the table itself: a case that clicks a hidden security box would test something
        // no user can do. FAIL leaves the whole test, not just this case.
        if (c.box != BoxEnable && !Shown().securityShown) {
            FAIL() << "a hidden box cannot be clicked";
        }
        Click(c.box);
        EXPECT_EQ(Shown(), c.shown);
        ASSERT_EQ(fake.calls.size(), 2u);
        // The record has to go first, so that the start or stop acts on the new settings.
        EXPECT_EQ(fake.calls[0].code, CtlSetConfig);
        EXPECT_EQ(fake.calls[0].record, c.sent);
        EXPECT_EQ(fake.calls[1].code, c.then);
        // Covers the open for the initial read as well as the click's; a handle left open by
        // either shows here.
        EXPECT_EQ(fake.opens, fake.closes);
    }
}

TEST_F(OptionsPageTest, DisableThenEnableBringsTheBoxesBackAsTheyWere) {
    Open({1, 0, 1});
    Click(BoxEnable);
    // Only the enable state and the visibility change; authentication stays 1 and encryption 0
    // while hidden.
    EXPECT_EQ(Shown(), (Boxes{0, 1, 0, false}));
    Click(BoxEnable);
    EXPECT_EQ(Shown(), (Boxes{1, 1, 0, true}));
    EXPECT_EQ(fake.stored, (ServiceConfig{1, 0, 1}));
}

TEST_F(OptionsPageTest, DeviceGoneAtAClickSendsNothingAndActivatesNothing) {
    Open(AllOn);
    // Taken away only after Open, so the page already holds all on.
    fake.deviceExists = false;
    fake.calls.clear();
    Click(BoxEncrypt);
    EXPECT_EQ(Shown(), (Boxes{1, 1, 0, true}));
    // The click still changes the page and currentConfig although nothing could be sent, which
    // keeps the change for a later click.
    EXPECT_EQ(currentConfig, (ServiceConfig{1, 0, 1}));
    EXPECT_TRUE(fake.calls.empty());
    // Unlike opening the page, a click does not fall back to activation.
    EXPECT_EQ(fake.activations, 0);
    // The next click that finds the device sends everything, this change too.
    fake.deviceExists = true;
    Click(BoxAuthenticate);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].record, (ServiceConfig{1, 0, 0}));
}

TEST_F(OptionsPageTest, RefusedRecordSendsNoStartOrStop) {
    Open(AllOn);
    fake.setFails = true;
    fake.calls.clear();
    Click(BoxEnable);
    // The refused call is logged, so a count of 1 proves that no stop followed it.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].code, CtlSetConfig);
    // Called directly while the device still refuses, to check that the failure is reported as 0.
    EXPECT_EQ(ApplyServiceConfig(), 0);
}

TEST_F(OptionsPageTest, AnswersOfThePageProcedure) {
    Open(AllOn);
    FvWindow sheet = HostCreate();
    FvSetWindowLong(sheet, FvDwlMsgResult, 7);
    struct Case {
        int32_t code;
        int32_t answer;
        int32_t result;  // the sheet's message result afterwards
    } cases[] = {
        {FvNotifySetActive, 1, 0},
        {FvNotifyApply, 1, 0},
        {FvNotifyKillActive, 0, 7},
        {-100, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Set to 7 before each case, so an answer that writes 0 can be told from one that leaves
        // the result alone. The two handled codes give 0; the kill-active code and the unknown
        // -100 keep 7.
        FvSetWindowLong(sheet, FvDwlMsgResult, 7);
        FvNotifyHeader header{sheet, 0, c.code};
        EXPECT_EQ(OptionsPageProc(page, FvMsgNotify, 0, reinterpret_cast<intptr_t>(&header)), c.answer);
        EXPECT_EQ(FvGetWindowLong(sheet, FvDwlMsgResult), c.result);
    }
    fake.calls.clear();
    // Commands: the control number is the low half, the high half is not looked at.
    FvWindow box = FvGetDlgItem(page, BoxEnable);
    // Sending the state directly bypasses the click, so the command below is what makes the page
    // read the box: enabled goes from 1 to 0.
    FvSendMessage(box, FvMsgSetCheck, 0, 0);
    EXPECT_EQ(OptionsPageProc(page, FvMsgCommand, (5u << 16) | BoxEnable, static_cast<intptr_t>(box)), 1);
    EXPECT_EQ(currentConfig.enabled, 0u);
    // A command from something other than the boxes is left unhandled, as is the close message
    // after it.
    EXPECT_EQ(OptionsPageProc(page, FvMsgCommand, CommandOptions, 0), 0);
    EXPECT_EQ(OptionsPageProc(page, FvMsgClose, 0, 0), 0);
    EXPECT_EQ(OptionsInit(page), 1);
}

}  // namespace
