// Running the host's programs in tests: an install tree to run them from,
// child processes with their output caught, and a host started on the
// test's state folder. The tree is FV_INSTALL_DIR when it is set (as
// scripts/test does), else a copy of the build tree's programs and library
// in the test's folder, found through LD_LIBRARY_PATH.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "control_protocol.h"
#include "text_lines.h"
#include "test_support.h"

namespace test {

struct RunResult {
    int exitCode;  // -1 when the program did not end normally
    std::string out;
    std::string err;
};

// The bin folder of the tree the tests run; made in base when staged.
inline std::string BinDirPrepare(const std::string& base) {
    const char* installed = getenv("FV_INSTALL_DIR");
    if (installed != nullptr && *installed != '\0')
        return std::string(installed) + "/bin";
    namespace fs = std::filesystem;
    fs::create_directories(base + "/bin");
    fs::create_directories(base + "/lib");
    const auto copy = fs::copy_options::overwrite_existing;
#ifdef FV_BUILD_FVHOST
    fs::copy_file(FV_BUILD_FVHOST, base + "/bin/fvhost", copy);
#endif
#ifdef FV_BUILD_FVCTL
    fs::copy_file(FV_BUILD_FVCTL, base + "/bin/fvctl", copy);
#endif
#ifdef FV_BUILD_FVSTART
    fs::copy_file(FV_BUILD_FVSTART, base + "/bin/fvstart", copy);
#endif
    fs::copy_file(FV_BUILD_PLATFORM, base + "/lib/libfvplatform.so", copy);
    setenv("LD_LIBRARY_PATH", (base + "/lib").c_str(), 1);
    return base + "/bin";
}

// Starts a program with our environment; its output goes to files in dir.
inline pid_t Spawn(const std::string& dir, const std::vector<std::string>& args) {
    const std::string out = dir + "/run.out";
    const std::string err = dir + "/run.err";
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

inline int ExitCodeWait(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline RunResult Run(const std::string& dir, const std::vector<std::string>& args) {
    const int code = ExitCodeWait(Spawn(dir, args));
    return RunResult{code, FileText(dir + "/run.out"), FileText(dir + "/run.err")};
}

// Waits, a bounded time, until a host answers on the state folder (or,
// with answering false, until none does).
inline bool HostAnswerWait(bool answering) {
    for (int i = 0; i < 500; ++i) {
        const int fd = ControlConnect();
        if (fd >= 0)
            close(fd);
        if ((fd >= 0) == answering)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::vector<std::string> Lines(const std::string& text) {
    return TextLines(text);
}

// A test's own folder: served root, state folder with a registry that has
// the test service as fvobexsvc, the call log, and the tree to run.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = dir_.path() + "/state";
        log_ = dir_.path() + "/calls.log";
        std::filesystem::create_directories(state_);
        std::filesystem::create_directories(dir_.path() + "/ctl");
        setenv("FVO_STATE_DIR", state_.c_str(), 1);
        setenv("FVO_ROOT", dir_.path().c_str(), 1);
        setenv("FVO_TRANSPORT", "tcp", 1);
        setenv("FVO_LISTEN", "127.0.0.1:0", 1);
        setenv("FVTEST_LOG", log_.c_str(), 1);
        unsetenv("FVTEST_INIT_FAIL");
        unsetenv("XDG_RUNTIME_DIR");
        bin_ = BinDirPrepare(dir_.path() + "/tree");
        RegistryWrite(ServiceSection(FV_TEST_SERVICE));
    }

    void TearDown() override {
        if (host_ > 0) {
            kill(host_, SIGKILL);
            waitpid(host_, nullptr, 0);
        }
        // A host that a test started in the background ends with the test.
        const int fd = ControlConnect();
        if (fd >= 0) {
            close(fd);
            Ctl({"shutdown"});
        }
    }

    static std::string ServiceSection(const std::string& dll) {
        return "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]\n\"Dll\"=\"" + dll + "\"\n";
    }

    void RegistryWrite(const std::string& sections) {
        FileWrite(state_ + "/registry.reg", "REGEDIT4\n\n" + sections);
    }

    // fvhost in the foreground as our child, once its socket answers.
    void HostStart() {
        host_ = Spawn(dir_.path(), {bin_ + "/fvhost"});
        ASSERT_TRUE(HostAnswerWait(true)) << FileText(dir_.path() + "/run.err");
    }

    // SIGTERM to our host; its exit code.
    int HostStop() {
        kill(host_, SIGTERM);
        const int code = ExitCodeWait(host_);
        host_ = 0;
        return code;
    }

    RunResult Ctl(const std::vector<std::string>& args) {
        std::vector<std::string> all = {bin_ + "/fvctl"};
        all.insert(all.end(), args.begin(), args.end());
        return test::Run(dir_.path() + "/ctl", all);
    }

    std::vector<std::string> Calls() { return Lines(FileText(log_)); }

    TempDir dir_;
    std::string state_;
    std::string log_;
    std::string bin_;
    pid_t host_ = 0;
};

}  // namespace test
