// Start, stop, restart and status from several threads at once, with the
// stored Enabled value changing under them. A watchdog turns a deadlock into
// a failure; the server-thread count shows that no start ever doubles it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform_fakes.h"
#include "service_entry.h"
#include "service_harness.h"

namespace {

constexpr int Rounds = 300;

// Aborts the process when the work has not finished in time.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> hold(lock);
              if (!woken.wait_for(hold, limit, [this] { return done; })) {
                  fprintf(stderr, "watchdog: the service calls did not finish: deadlock\n");
                  abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        woken.notify_one();
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable woken;
    bool done = false;
    std::thread thread;
};

using Hammer = ServiceTest;

TEST_F(Hammer, ConcurrentControlNeverDeadlocksNorDoublesTheServer) {
    std::atomic<unsigned> mostRecords{0};
    {
        Watchdog watchdog(std::chrono::seconds(120));
        std::vector<std::thread> threads;
        const uint32_t codes[] = {CtlStart, CtlStop, CtlRestart, CtlStart, CtlRestart};
        for (uint32_t code : codes) {
            threads.emplace_back([code] {
                for (int i = 0; i < Rounds; ++i)
                    EXPECT_EQ(Control(code), 1u);
            });
        }
        threads.emplace_back([&mostRecords] {
            for (int i = 0; i < Rounds * 4; ++i) {
                uint32_t status = Status();
                EXPECT_TRUE(status == 0 || status == 1) << status;
                unsigned records = FvServiceRecordCount();
                if (records > mostRecords)
                    mostRecords = records;
            }
        });
        threads.emplace_back([] {
            for (int i = 0; i < Rounds / 10; ++i) {
                uint32_t fields[3] = {uint32_t(i % 3 != 2), 0, 0};
                FVO_IOControl(1, CtlSetConfig, reinterpret_cast<uint8_t*>(fields), 12, nullptr, 0, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        threads.emplace_back([] {
            for (int i = 0; i < Rounds / 3; ++i) {
                FVO_Init(0);
                FVO_Deinit(0);
            }
        });
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_GT(ServerThreadsCreated(), 0u);
    EXPECT_LE(ServerThreadsMostAlive(), 1u);
    EXPECT_LE(mostRecords.load(), 1u);

    // Whatever state the race left, the service still starts and stops cleanly.
    RegistryWrite(RegistryValues(1, 0, 0));
    EXPECT_EQ(Control(CtlRestart), 1u);
    EXPECT_TRUE(StatusWaitFor(1));
    EXPECT_EQ(FvServiceRecordCount(), 1u);
    EXPECT_EQ(Control(CtlStop), 1u);
    EXPECT_EQ(ServerThreadsLive(), 0u);
    EXPECT_EQ(Status(), 0u);
}

}  // namespace
