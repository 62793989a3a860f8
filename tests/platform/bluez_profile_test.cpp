// The service record registered over D-Bus when bluetoothd has no SDP
// socket, against a stand-in ProfileManager1 on a private bus: what the
// registration carries, that the exported profile answers bluetoothd's
// calls, that delete unregisters and leaves the bus, and the faults.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fvplatform.h"
#include "sdp_record_xml.h"
#include "service_record_fixture.h"
#include "socket_errors.h"

namespace {

// Lets a private dbus-daemon and a Python script stand in for the system bus and its Bluetooth
// service. The fixture starts both as child processes, steers the library to them through
// environment variables and undoes this after the test. A test registers or deletes a record with
// FvSetService, then checks the result, last error and record count in its own process. What went
// over the bus shows only in the files under folder_, and the log is polled because the script
// writes it in its own time.
const char python[] = "/usr/bin/python3";
const char busDaemon[] = "/usr/bin/dbus-daemon";

std::string FileRead(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program needs its full path, as execv does not search PATH. If execv fails, the child leaves
// with 127 through _exit, which skips the exit handlers and stdio buffers it copied from the test
// process.
pid_t Spawn(const std::vector<std::string>& arguments) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waiting after the signal reaps the child. The pid then becomes -1, so a test may end a process
// early and TearDown can still call this; kill with -1 would signal far more than one process.
void End(pid_t* pid) {
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
    }
}

class ProfileRegistration : public testing::Test {
protected:
    void SetUp() override {
        if (access(busDaemon, X_OK) != 0 || system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0) {
            GTEST_SKIP() << "needs dbus-daemon and python3-dbus";
        }
        char folder[] = "/tmp/fv-bus-XXXXXX";
        folder_ = mkdtemp(folder);
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before the daemon is started to read it.
        std::ofstream(folder_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <listen>unix:path=" << folder_ << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        daemon_ = Spawn({busDaemon, "--nofork", "--config-file=" + folder_ + "/bus.conf"});
        std::string address = "unix:path=" + folder_ + "/bus";
        // Must come before the script is spawned, since a child gets its environment at the fork.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        ASSERT_TRUE(WaitFor([&] { return access((folder_ + "/bus").c_str(), F_OK) == 0; }));
        manager_ = Spawn({python, FV_TEST_SOURCE_DIR "/fake_profile_manager.py", folder_});
        ASSERT_TRUE(LogWaitFor("ready"));
        setenv("FVO_TRANSPORT", "rfcomm", 1);
        // Nothing creates this path, so the library finds no SDP socket and takes the D-Bus route.
        setenv("FVO_SDP_SOCKET", (folder_ + "/no-sdp-socket").c_str(), 1);
    }

    // gtest also runs this after a skip or a failed assertion in SetUp, so the pids may still be
    // -1 and folder_ empty.
    void TearDown() override {
        End(&manager_);
        End(&daemon_);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unsetenv("FVO_SDP_SOCKET");
        setenv("FVO_TRANSPORT", "tcp", 1);
        if (!folder_.empty()) {
            std::string remove = "rm -rf " + folder_;
            EXPECT_EQ(system(remove.c_str()), 0);
        }
    }

    template <typename Test>
    static bool WaitFor(Test test) {
        for (int i = 0; i < 200; i++) {
            if (test()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The log line that begins with start, once it is there (10 s at most).
    std::string LogLine(const std::string& start) {
        std::string found;
        WaitFor([&] {
            // The file is read afresh on each try, because the script may have added lines since
            // the last one.
            std::istringstream lines(FileRead(folder_ + "/log"));
            for (std::string line; std::getline(lines, line);) {
                if (line.compare(0, start.size(), start) == 0) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        // Still empty after a timeout, which LogWaitFor turns into false.
        return found;
    }
    bool LogWaitFor(const std::string& start) { return !LogLine(start).empty(); }

    std::string folder_;
    pid_t daemon_ = -1;
    pid_t manager_ = -1;
};

TEST_F(ProfileRegistration, RecordLivesAsAProfileUntilDeleted) {
    const std::vector<uint8_t> record = ServiceRecordWithChannel(7);
    uint32_t before = FvServiceRecordCount();
    ServiceBlock registration(record);
    ASSERT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), 0);
    EXPECT_GE(registration.recordHandle, 0x10000u);
    EXPECT_EQ(FvServiceRecordCount(), before + 1);

    // register SENDER PATH UUID KEYS: a UUID of our own and the record alone.
    std::istringstream line(LogLine("register "));
    std::string word, sender, path, uuid, keys;
    line >> word >> sender >> path >> uuid;
    // Takes the rest of the line, so a second key would end up in this string and fail the
    // comparison below.
    std::getline(line >> std::ws, keys);
    EXPECT_EQ(uuid, "c3088ae8-8b61-4d53-8eac-f39b4980030d");
    EXPECT_EQ(keys, "ServiceRecord");
    std::string xml;
    ASSERT_TRUE(SdpRecordToXml(record.data(), static_cast<uint32_t>(record.size()), &xml));
    // Both sides come from the same converter: this checks that the XML crosses the bus unchanged,
    // not that it is right.
    EXPECT_EQ(FileRead(folder_ + "/record.xml"), xml);

    // The profile's object is served while the record lives.
    EXPECT_TRUE(LogWaitFor("call NewConnection org.bluez.Error.Rejected"));
    EXPECT_TRUE(LogWaitFor("call RequestDisconnection ok"));

    // The deletion carries no record; the handle alone says which one goes.
    ServiceBlock deletion({});
    deletion.recordHandle = registration.recordHandle;
    ASSERT_EQ(FvSetService(&deletion.querySet, FvRnrServiceDelete, 0), 0);
    EXPECT_EQ(FvServiceRecordCount(), before);
    // Matching the sender and path seen at registration proves that the same connection withdraws
    // the same object.
    EXPECT_TRUE(LogWaitFor("unregister " + sender + " " + path));
    EXPECT_TRUE(LogWaitFor("gone " + sender));
}

TEST_F(ProfileRegistration, RefusedRecordIsNotKept) {
    std::ofstream(folder_ + "/refuse") << "";
    uint32_t before = FvServiceRecordCount();
    ServiceBlock registration(ServiceRecordWithChannel(7));
    EXPECT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter);
    EXPECT_EQ(registration.recordHandle, 0u);
    EXPECT_EQ(FvServiceRecordCount(), before);
}

TEST_F(ProfileRegistration, WithoutBluetoothdOnTheBusNothingIsRegistered) {
    // The bus itself keeps running, so the failure comes from the absent service and gives a
    // network error, not the invalid parameter of a refused record.
    End(&manager_);
    uint32_t before = FvServiceRecordCount();
    ServiceBlock registration(ServiceRecordWithChannel(7));
    EXPECT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaENetDown);
    EXPECT_EQ(FvServiceRecordCount(), before);
}

}  // namespace
