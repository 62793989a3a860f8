// The installed fvsettings in a 40 x 20 tmux pane against a real fvhost on
// loopback TCP with its own state folder: keys in, screens and the
// service's configuration and status out. Skipped without an installed
// tree ($FV_INSTALL_DIR) or without tmux. With $FV_SCREENS_DIR set, the
// screens are saved there as text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Output {
    int status;
    std::string text;
};

Output Shell(const std::string& command) {
    Output output{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.text.append(buffer, n);
    }
    int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class TmuxHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* install = getenv("FV_INSTALL_DIR");
        if (install == nullptr || install[0] == 0) {
            GTEST_SKIP() << "FV_INSTALL_DIR is not set: scripts/test sets it after installing";
        }
        bin = fs::path(install) / "bin";
        for (const char* program : {"fvhost", "fvctl", "fvsettings"}) {
            if (!fs::exists(bin / program)) {
                GTEST_SKIP() << program << " is not installed in " << bin;
            }
        }
        if (Shell("command -v tmux").status != 0) {
            GTEST_SKIP() << "tmux is not installed";
        }
        char pattern[] = "/tmp/fvsettings-tmux-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::create_directories(folder / "state");
        fs::create_directories(folder / "root");
        fs::create_directories(folder / "run");
        environment = "FVO_STATE_DIR=" + (folder / "state").string() + " FVO_ROOT=" + (folder / "root").string() +
                      " XDG_RUNTIME_DIR=" + (folder / "run").string() + " FVO_TRANSPORT=tcp FVO_LISTEN=127.0.0.1:" +
                      std::to_string(FreePort()) + " LANG=C.UTF-8";
        tmux = "tmux -S " + (folder / "tmux.socket").string();
    }

    void TearDown() override {
        if (folder.empty()) {
            return;
        }
        Ctl("shutdown");
        Shell(tmux + " kill-server");
        fs::remove_all(folder);
    }

    Output Ctl(const std::string& arguments) {
        return Shell("env " + environment + " " + (bin / "fvctl").string() + " " + arguments);
    }

    void HostStart() {
        Output started = Shell("env " + environment + " " + (bin / "fvhost").string() +
                                " --daemon </dev/null >/dev/null 2>&1");  // or the pipe stays open in the daemon
        ASSERT_EQ(started.status, 0) << started.text;
        for (int i = 0; i < 200 && Ctl("status").status == 3; i++) {
            usleep(50000);
        }
        ASSERT_NE(Ctl("status").status, 3);
    }

    // The program in a new pane: window 0 for the first, a new window after.
    // extra: more settings of the environment, or a redirection after the program.
    std::string Program(const std::string& platform, const std::string& extra = "",
                        const std::string& redirection = "") {
        return "'env " + environment + " " + extra + " FVO_PLATFORM_TYPE=" + platform + " " +
               (bin / "fvsettings").string() + " " + redirection + "; echo fvsettings-exit=$?; sleep 600'";
    }

    void SettingsStart(const std::string& platform) {
        Shell(tmux + " new-session -d -x 40 -y 20 " + Program(platform));
    }

    std::string Screen(const std::string& target = ":0") {
        return Shell(tmux + " capture-pane -p -t " + target).text;
    }

    // Polls the pane until the text shows (or 10 s have gone).
    std::string WaitFor(const std::string& text, const std::string& target = ":0") {
        std::string screen;
        for (int i = 0; i < 200; i++) {
            screen = Screen(target);
            if (screen.find(text) != std::string::npos) {
                return screen;
            }
            usleep(50000);
        }
        ADD_FAILURE() << "never showed \"" << text << "\":\n" << screen;
        return screen;
    }

    std::string WaitWithout(const std::string& text) {
        std::string screen;
        for (int i = 0; i < 200; i++) {
            screen = Screen();
            if (screen.find(text) == std::string::npos) {
                return screen;
            }
            usleep(50000);
        }
        ADD_FAILURE() << "still shows \"" << text << "\":\n" << screen;
        return screen;
    }

    void Keys(const std::string& keys) {
        Shell(tmux + " send-keys -t :0 " + keys);
    }

    void Save(const std::string& name, const std::string& screen) {
        const char* target = getenv("FV_SCREENS_DIR");
        if (target != nullptr && target[0] != 0) {
            std::ofstream(fs::path(target) / name) << screen;
        }
    }

    std::string Config() {
        return Ctl("config").text;
    }

    bool Running() {
        return Ctl("status").text.rfind("running", 0) == 0;
    }

    fs::path bin;
    fs::path folder;
    std::string environment;
    std::string tmux;
};

TEST_F(TmuxHostsTest, MenuBarHostBoxRulesReachTheService) {
    HostStart();
    ASSERT_EQ(Ctl("config enabled=1 encrypt=0 authenticate=0").status, 0);
    SettingsStart("Smartphone");
    std::string screen = WaitFor("[ ] Request encryption");
    EXPECT_NE(screen.find(" [x] Enable Bluetooth FTP\n\n [ ] Request authentication\n   [ ] Request encryption"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find(" Done                           Options"), std::string::npos) << screen;

    Keys("Down Down Space");  // encryption pulls authentication on
    WaitFor("[x] Request encryption");
    WaitFor("[x] Request authentication");
    EXPECT_EQ(Config(), "enabled=1 encrypt=1 authenticate=1\n");
    EXPECT_TRUE(Running());

    Keys("Up Space");  // clearing authentication clears encryption
    WaitFor("[ ] Request encryption");
    EXPECT_EQ(Config(), "enabled=1 encrypt=0 authenticate=0\n");

    Keys("Down Space Up Up Space");  // both on again, then disable
    screen = WaitWithout("Request");
    Save("menubar-options-disabled.txt", screen);
    EXPECT_EQ(Config(), "enabled=0 encrypt=1 authenticate=1\n");
    EXPECT_FALSE(Running());

    Keys("Space");  // the boxes come back as they were
    screen = WaitFor("[x] Request encryption");
    EXPECT_NE(screen.find("[x] Request authentication"), std::string::npos);
    EXPECT_EQ(Config(), "enabled=1 encrypt=1 authenticate=1\n");
    EXPECT_TRUE(Running());
    Save("menubar-options.txt", screen);

    Keys("F2");
    Save("menubar-options-menu.txt", WaitFor("│ About         │"));
    Keys("Down Enter");
    screen = WaitFor("Ferrovan 1.02 for Windows Mobile®");
    EXPECT_EQ(screen.find("Enable Bluetooth FTP"), std::string::npos);
    Save("menubar-about.txt", screen);
    Keys("F2 Enter");
    WaitFor("[x] Enable Bluetooth FTP");
    Keys("F1");  // Done
    WaitFor("fvsettings-exit=0");
    EXPECT_TRUE(Running());  // closing the program leaves the service alone
}

TEST_F(TmuxHostsTest, SheetHostTabsAndOk) {
    HostStart();
    SettingsStart("PocketPC");
    std::string screen = WaitFor(" [Bluetooth FTP]  About");
    EXPECT_NE(screen.find(" Ferrovan                            OK"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" [x] Enable Bluetooth FTP\n\n [x] Request authentication\n   [x] Request encryption"),
              std::string::npos) << screen;
    Save("sheet-options.txt", screen);

    Keys("Down Down Space");  // clearing encryption keeps authentication
    WaitFor("[ ] Request encryption");
    EXPECT_EQ(Config(), "enabled=1 encrypt=0 authenticate=1\n");

    Keys("C-NPage");
    screen = WaitFor("  Ferrovan 1.02 for Windows Mobile®");
    EXPECT_NE(screen.find("  Bluetooth FTP  [About]"), std::string::npos) << screen;
    Save("sheet-about.txt", screen);
    Keys("C-PPage");  // from About, which has no tab stop: the tabs keep the focus
    WaitFor("[Bluetooth FTP]");
    Keys("Right");
    WaitFor("[About]");
    Keys("Left");
    WaitFor("[x] Enable Bluetooth FTP");
    Keys("Tab Tab Tab Tab Right");  // through the three boxes and back onto the tabs
    WaitFor("[About]");
    Keys("F1");  // OK
    WaitFor("fvsettings-exit=0");
    EXPECT_EQ(Config(), "enabled=1 encrypt=0 authenticate=1\n");
}

TEST_F(TmuxHostsTest, SecondInstanceBringsTheFirstForward) {
    HostStart();
    SettingsStart("Smartphone");
    WaitFor("[x] Enable Bluetooth FTP");
    // The second starts in a window of its own, which tmux selects.
    Shell(tmux + " new-window " + Program("Smartphone"));
    std::string second = WaitFor("fvsettings-exit=0", ":1");
    EXPECT_EQ(second.find("Ferrovan"), std::string::npos) << second;  // it drew nothing
    std::string active;
    for (int i = 0; i < 200; i++) {
        active = Shell(tmux + " display-message -p -t :0 '#{window_active}'").text;
        if (active == "1\n") {
            break;
        }
        usleep(50000);
    }
    EXPECT_EQ(active, "1\n") << "the first instance's pane was not selected";
    Keys("F1");
    WaitFor("fvsettings-exit=0");
}

TEST_F(TmuxHostsTest, ServiceMissingAtStartIsActivated) {
    ASSERT_EQ(Ctl("status").status, 3);  // no host runs for this state folder
    SettingsStart("PocketPC");
    std::string screen = WaitFor("[x] Request encryption");  // a new install asks for both
    EXPECT_NE(screen.find("[x] Enable Bluetooth FTP"), std::string::npos) << screen;
    EXPECT_TRUE(Running());
    EXPECT_EQ(Config(), "enabled=1 encrypt=1 authenticate=1\n");
    Keys("Space");
    WaitWithout("Request");
    EXPECT_EQ(Config(), "enabled=0 encrypt=1 authenticate=1\n");
    EXPECT_FALSE(Running());
    Keys("F1");
    WaitFor("fvsettings-exit=0");
}

TEST_F(TmuxHostsTest, LocaleWithoutUtf8DrawsLinesAndMarksWhatItLacks) {
    HostStart();
    Shell(tmux + " new-session -d -x 40 -y 20 " + Program("Smartphone", "LC_ALL=C"));
    WaitFor("[x] Enable Bluetooth FTP");
    Keys("F2");
    // The frame comes from the terminal's line-drawing set, whose vertical
    // line is 'x' in the pane's raw text.
    WaitFor("x Bluetooth FTP x");
    Keys("Down Enter");
    WaitFor(" Ferrovan 1.02 for Windows Mobile?");
    Keys("F1");
    WaitFor("fvsettings-exit=0");
}

TEST_F(TmuxHostsTest, InputThatIsNotATerminalEndsTheProgram) {
    HostStart();
    Shell(tmux + " new-session -d -x 40 -y 20 " + Program("Smartphone", "", "</dev/null"));
    WaitFor("fvsettings-exit=0");  // at the end of its input, not spinning on it
    EXPECT_EQ(Config(), "enabled=1 encrypt=1 authenticate=1\n");
}

}  // namespace
