// Shared by the tests that drive the window layer without a terminal: a
// 40 x 20 screen in memory, a host window for pages, and helpers that
// press keys the way the terminal delivers them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fvui.h"
#include "service_client.h"

inline bool operator==(const ServiceConfig& a, const ServiceConfig& b) {
    return a.enabled == b.enabled && a.encrypt == b.encrypt && a.authenticate == b.authenticate;
}

inline void PrintTo(const ServiceConfig& c, std::ostream* out) {
    *out << "{enabled " << c.enabled << ", encrypt " << c.encrypt << ", authenticate " << c.authenticate << "}";
}

// The screen as text, one line per row, trailing blanks cut.
inline std::string ScreenText() {
    std::string text;
    for (int32_t row = 0; row < 20; row++) {
        char line[256];
        FvUiScreenRow(row, line, sizeof(line));
        std::string s = line;
        s.erase(s.find_last_not_of(' ') + 1);
        text += s + "\n";
    }
    return text;
}

inline std::string ScreenRow(int32_t row) {
    char line[256];
    FvUiScreenRow(row, line, sizeof(line));
    std::string s = line;
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

inline int32_t HostProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second) {
    return FvDefWindowProc(window, message, first, second);
}

// A visible top-level window titled "Host" to put pages in.
inline FvWindow HostCreate() {
    FvWindowClass windowClass{};
    windowClass.procedure = HostProc;
    windowClass.className = u"Host";
    FvRegisterClass(&windowClass);
    FvWindow host = FvCreateWindow(0, u"Host", u"Host", 0, FvUseDefault, FvUseDefault, FvUseDefault,
                                   FvUseDefault, 0, 0, nullptr, 0);
    FvShowWindow(host, FvShowShow);
    return host;
}

// Feeds one key through the dialog-message routine, as a message loop does.
inline int KeyToDialog(FvWindow dialog, uint32_t key) {
    FvMessage message{FvGetFocus(), FvMsgKeyDown, key, 0};
    if (FvIsDialogMessage(dialog, &message)) {
        return 1;
    }
    FvDispatchMessage(&message);
    return 0;
}

class MemoryScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        FvUiUseMemoryScreen(40, 20);
        FvUiReset();
    }
    void TearDown() override { FvUiReset(); }
};
