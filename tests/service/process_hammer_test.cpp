// Start, stop, restart and status at once from threads of this process (the
// device client) and from other processes (fvctl), while the service starts
// and stops on the installed host. Nothing may deadlock and no two server
// threads may live at once: the host lists one service record per server
// thread, so fvctl records, sampled all along, never shows two.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "service_entry.h"

namespace {

constexpr int DeviceThreads = 4;
constexpr int ChildProcesses = 4;
constexpr int Rounds = 60;                        // calls by each thread and each process
constexpr auto Watchdog = std::chrono::minutes(4);  // far beyond a slow sanitizer run

const uint32_t HammerCodes[] = {CtlStart, CtlStop, CtlRestart, CtlStatus};

size_t LineCount(const std::string& text) {
    return text.empty() ? 0 : size_t(std::count(text.begin(), text.end(), '\n')) + 1;
}

class ProcessHammer : public RunningDeviceHost {
protected:
    void TearDown() override {
        for (pid_t child : children) {
            kill(-child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        children.clear();
        DeviceHost::TearDown();
    }

    // One thread's share: the four codes in turn, starting at its own, on a
    // handle that it reopens now and then so that opens and closes mix in.
    void DeviceLoop(int index) {
        FvHandle device = FvInvalidHandle;
        for (int round = 0; round < Rounds; ++round) {
            if (device == FvInvalidHandle)
                device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
            if (device == FvInvalidHandle) {
                ++failures;
                break;
            }
            const uint32_t code = HammerCodes[(round + index) % 4];
            uint32_t running = 9;
            uint32_t returned = 0;
            const bool status = code == CtlStatus;
            const int result = FvDeviceIoControl(device, code, nullptr, 0, status ? &running : nullptr,
                                                 status ? 4 : 0, &returned, nullptr);
            if (result == 0 || (status && (returned != 4 || running > 1)))
                ++failures;
            if (round % 8 == 7) {
                FvCloseHandle(device);
                device = FvInvalidHandle;
            }
        }
        if (device != FvInvalidHandle)
            FvCloseHandle(device);
        ++threadsDone;
    }

    // A shell looping fvctl in a process group of its own, so that the
    // watchdog can end it with every fvctl it runs.
    pid_t ChildStart(int index) {
        const std::string script =
            "n=0; while [ $n -lt " + std::to_string(Rounds) + " ]; do\n"
            "  case $(( (n + " + std::to_string(index) + ") % 4 )) in\n"
            "  0) c=start;; 1) c=stop;; 2) c=restart;; *) c=status;; esac\n"
            "  FVO_STATE_DIR='" + state + "' '" + bin + "/fvctl' $c >/dev/null 2>&1 || exit 1\n"
            "  n=$((n + 1))\n"
            "done\n";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        return spawned == 0 ? child : 0;
    }

    // fvctl records until told to stop: the most record lines seen at once.
    void RecordsSample() {
        while (!samplingDone) {
            const FvctlResult records = Fvctl("records");
            if (records.exitCode != 0) {
                ++failures;
                continue;
            }
            const size_t lines = LineCount(records.output);
            size_t most = mostRecords;
            while (lines > most && !mostRecords.compare_exchange_weak(most, lines)) {
            }
            ++samples;
            if (lines > 0)
                ++samplesRunning;
        }
    }

    std::vector<pid_t> children;  // not yet reaped
    std::atomic<int> failures{0};
    std::atomic<int> threadsDone{0};
    std::atomic<bool> samplingDone{false};
    std::atomic<size_t> mostRecords{0};
    std::atomic<int> samples{0};
    std::atomic<int> samplesRunning{0};  // samples that found a record
};

TEST_F(ProcessHammer, StartStopRestartStatusFromThreadsAndProcesses) {
    std::vector<std::thread> threads;
    int childFailures = 0;
    bool finished = false;
    {
        DeviceStateScope scope(state);
        threads.emplace_back([this] { RecordsSample(); });
        for (int index = 0; index < ChildProcesses; ++index) {
            const pid_t child = ChildStart(index);
            EXPECT_NE(child, 0);
            if (child != 0)
                children.push_back(child);
        }
        for (int index = 0; index < DeviceThreads; ++index)
            threads.emplace_back([this, index] { DeviceLoop(index); });

        const auto deadline = std::chrono::steady_clock::now() + Watchdog;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            for (auto child = children.begin(); child != children.end();) {
                int status = 0;
                if (waitpid(*child, &status, WNOHANG) == *child) {
                    childFailures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
                    child = children.erase(child);
                } else {
                    ++child;
                }
            }
            finished = children.empty() && threadsDone == DeviceThreads;
            if (!finished)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!finished) {
            ADD_FAILURE() << "deadlock: after the watchdog's time " << children.size() << " processes and "
                          << DeviceThreads - threadsDone << " threads had not finished";
            // Ending the host frees every caller that waits on it.
            HostEnd(SIGKILL);
        }
        samplingDone = true;
        for (std::thread& thread : threads)
            thread.join();
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(childFailures, 0) << "an fvctl call failed";
    EXPECT_EQ(failures, 0) << "a device call or a records listing failed";
    EXPECT_GT(samplesRunning, 0) << "no sample of " << samples << " found the service running";
    EXPECT_LE(mostRecords, 1u) << "two server threads at once";

    // The host still answers, and a stop and a start leave one server.
    ASSERT_TRUE(HostAlive());
    EXPECT_EQ(Fvctl("status").exitCode, 0);
    EXPECT_EQ(Fvctl("stop").exitCode, 0);
    EXPECT_EQ(FvctlStatus(), "stopped");
    EXPECT_EQ(Fvctl("records").output, "");
    EXPECT_EQ(Fvctl("start").exitCode, 0);
    EXPECT_TRUE(FvctlStatusWaitFor("running"));
    const FvctlResult records = Fvctl("records");
    EXPECT_EQ(records.exitCode, 0);
    EXPECT_EQ(LineCount(records.output), 1u) << records.output;

    ObexPeer peer;
    ASSERT_TRUE(peer.Open(port));
    peer.Send(ConnectPacket());
    EXPECT_EQ(ResponseCode(peer.Receive()), 0xA0);
}

}  // namespace
