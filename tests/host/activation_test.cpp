// Service activation: fvstart and fvctl activate starting a host in the
// background, a second activation changing nothing, a service loaded on
// demand, and activation that cannot succeed.
#include "fvplatform.h"
#include "host_harness.h"

namespace {

class ActivationTest : public test::HostFixture {
protected:
    // Waits, a bounded time, for the host to log a call.
    bool CallsWait(size_t count) {
        for (int i = 0; i < 500 && Calls().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Calls().size() >= count;
    }
};

TEST_F(ActivationTest, FvstartBringsUpAHostWithTheServiceAndASecondChangesNothing) {
    const test::RunResult first = test::Run(dir_.path() + "/ctl", {bin_ + "/fvstart", "--ignored", "words"});
    EXPECT_EQ(0, first.exitCode);
    EXPECT_EQ("", first.out + first.err);
    ASSERT_TRUE(CallsWait(3));  // the launcher's open ends with its process
    const std::vector<std::string> once = {"init", "open", "close"};
    EXPECT_EQ(once, Calls());
    EXPECT_EQ("running\n", test::Lines(Ctl({"status"}).out).at(0) + "\n");

    EXPECT_EQ(0, test::Run(dir_.path() + "/ctl", {bin_ + "/fvstart"}).exitCode);
    const std::vector<std::string> twice = {"init", "open", "close",                     // fvstart
                                            "open", "ioctl 01040020", "ioctl 01041130",  // fvctl status:
                                            "close",                                     // and connections
                                            "open", "close"};                            // fvstart again
    ASSERT_TRUE(CallsWait(twice.size()));
    EXPECT_EQ(twice, Calls());  // the same host, the service loaded once
}

TEST_F(ActivationTest, AStartedHostKeepsNoneOfTheCallersDescriptors) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));  // inherited unless the start closes it
    const std::string ours = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(pipeFds[1]));
    const test::RunResult activate = Ctl({"activate"});  // fvctl has the pipe too
    close(pipeFds[0]);
    close(pipeFds[1]);
    ASSERT_EQ(0, activate.exitCode) << activate.err;

    ASSERT_TRUE(test::HostAnswerWait(true));
    // Nobody holds the pipe now: not we, not fvctl, not the host it started.
    // Processes come and go meanwhile, so every step takes an error code.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::directory_iterator end;
    for (fs::directory_iterator process("/proc", error); !error && process != end; process.increment(error)) {
        std::error_code gone;
        for (fs::directory_iterator entry(process->path() / "fd", gone); !gone && entry != end; entry.increment(gone))
            EXPECT_NE(ours, fs::read_symlink(entry->path(), gone).string()) << entry->path();
    }
}

TEST_F(ActivationTest, ActivationLoadsAServiceTheHostDidNotLoad) {
    const std::string late = dir_.path() + "/late/libfvtestsvc.so";
    RegistryWrite(ServiceSection(late));
    HostStart();
    EXPECT_EQ(FvInvalidHandle, FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0));

    std::filesystem::create_directories(dir_.path() + "/late");
    std::filesystem::copy_file(FV_TEST_SERVICE, late);
    const FvHandle device = FvActivateService(u"Services\\fvobexsvc", 0);
    ASSERT_NE(0, device);
    uint32_t running = 0;
    uint32_t returned = 0;
    EXPECT_EQ(1, FvDeviceIoControl(device, 0x01040020, nullptr, 0, &running, 4, &returned, nullptr));
    EXPECT_EQ(1u, running);
    FvCloseHandle(device);
    const std::vector<std::string> expected = {"init", "open", "ioctl 01040020", "close"};
    EXPECT_EQ(expected, Calls());

    EXPECT_EQ(0, FvActivateService(u"unregistered", 0));
    EXPECT_EQ(uint32_t{FvErrorFileNotFound}, FvGetLastError());
}

TEST_F(ActivationTest, AServiceThatDoesNotStartIsNotActivated) {
    setenv("FVTEST_INIT_FAIL", "1", 1);
    HostStart();
    EXPECT_EQ(0, FvActivateService(u"fvobexsvc", 0));
    EXPECT_EQ(FvInvalidHandle, FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0));
    // Loaded at start, tried again on activation; dropped both times.
    const std::vector<std::string> expected = {"init", "unload", "init", "unload"};
    EXPECT_EQ(expected, Calls());
}

TEST_F(ActivationTest, WhenNoHostCanStartFvstartStillExitsZero) {
    test::FileWrite(dir_.path() + "/file", "");
    setenv("FVO_STATE_DIR", (dir_.path() + "/file/state").c_str(), 1);
    const test::RunResult start = test::Run(dir_.path() + "/ctl", {bin_ + "/fvstart"});
    EXPECT_EQ(0, start.exitCode);
    EXPECT_EQ("", start.out + start.err);
    const test::RunResult activate = Ctl({"activate"});
    EXPECT_EQ(1, activate.exitCode);
    EXPECT_NE(std::string::npos, activate.err.find("could not be activated")) << activate.err;
}

}  // namespace
