// Events, threads, waits and handles of libfvplatform.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "fvplatform.h"

namespace {

// Exercises the library's objects purely through their handles, mostly with waits. A wait yields
// the index of the handle that released it, FvWaitTimeout, or FvWaitFailed with the reason in the
// last error; a timeout of 0 merely probes the state. Events are created with a manual-reset flag,
// an initial state and an optional name. The thread bodies below return values that come back as
// exit codes, so a test can tell from outside what happened inside a thread.
constexpr char16_t namedEvent[] = u"test/events/kernel/Named";

// The number travels in the pointer itself, which is never dereferenced: 42 passed as an argument
// comes back as exit code 42, and a null pointer as 0.
uint32_t ReturnArgument(void* argument) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

// The argument points to the caller's handle variable, which must stay alive until the thread has
// read it. Exit code 7 means the gate released the wait, 1 that the wait ended in another way.
uint32_t WaitForGate(void* argument) {
    FvHandle gate = *static_cast<FvHandle*>(argument);
    return FvWaitForSingle(gate, FvInfinite) == 0 ? 7 : 1;
}

TEST(KernelEvent, AutoResetSignalIsConsumedByOneWait) {
    // Auto-reset and signalled from the start, so the first wait succeeds without a set and the
    // second finds the signal used up.
    FvHandle event = FvEventCreate(0, 1, nullptr);
    ASSERT_NE(event, 0);
    EXPECT_EQ(FvWaitForSingle(event, 0), 0u);
    EXPECT_EQ(FvWaitForSingle(event, 0), FvWaitTimeout);
    EXPECT_TRUE(FvEventSet(event));
    EXPECT_EQ(FvWaitForSingle(event, FvInfinite), 0u);
    EXPECT_EQ(FvWaitForSingle(event, 10), FvWaitTimeout);
    EXPECT_TRUE(FvCloseHandle(event));
}

TEST(KernelEvent, ManualResetStaysSignalledUntilReset) {
    FvHandle event = FvEventCreate(1, 0, nullptr);
    ASSERT_NE(event, 0);
    EXPECT_EQ(FvWaitForSingle(event, 0), FvWaitTimeout);
    EXPECT_TRUE(FvEventSet(event));
    EXPECT_EQ(FvWaitForSingle(event, 0), 0u);
    EXPECT_EQ(FvWaitForSingle(event, 0), 0u);
    EXPECT_TRUE(FvEventReset(event));
    EXPECT_EQ(FvWaitForSingle(event, 0), FvWaitTimeout);
    EXPECT_TRUE(FvCloseHandle(event));
}

TEST(KernelWait, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    // Only events 1 and 2 start signalled. The first wait returns 1 and leaves 2 alone, the next
    // returns 2, and the third finds nothing.
    FvHandle events[3] = {FvEventCreate(0, 0, nullptr), FvEventCreate(0, 1, nullptr), FvEventCreate(0, 1, nullptr)};
    EXPECT_EQ(FvWaitForMultiple(3, events, 0), 1u);
    EXPECT_EQ(FvWaitForMultiple(3, events, 0), 2u);
    EXPECT_EQ(FvWaitForMultiple(3, events, 0), FvWaitTimeout);
    // Set in the reverse order of their indexes, to show that the position in the array decides
    // and not which event was signalled first.
    FvEventSet(events[2]);
    FvEventSet(events[0]);
    EXPECT_EQ(FvWaitForMultiple(3, events, 0), 0u);
    EXPECT_EQ(FvWaitForMultiple(3, events, 0), 2u);
    for (FvHandle event : events) {
        FvCloseHandle(event);
    }
}

TEST(KernelWait, BadArgumentsFail) {
    FvHandle event = FvEventCreate(0, 0, nullptr);
    FvHandle closed = FvEventCreate(0, 0, nullptr);
    // No object is created after this close, so the stale value cannot come to name a new one
    // during the checks.
    FvCloseHandle(closed);
    struct Case {
        const char* what;
        uint32_t count;
        FvHandle handles[2];
        uint32_t error;
    } cases[] = {
        {"no objects", 0, {event, event}, FvErrorInvalidParameter},
        {"closed handle", 2, {event, closed}, FvErrorInvalidHandle},
        {"null handle", 1, {0, 0}, FvErrorInvalidHandle},
        {"never a handle", 1, {FvInvalidHandle, 0}, FvErrorInvalidHandle},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by the previous case cannot pass for this one's.
        FvSetLastError(0);
        EXPECT_EQ(FvWaitForMultiple(c.count, c.handles, 0), FvWaitFailed) << c.what;
        EXPECT_EQ(FvGetLastError(), c.error) << c.what;
    }
    FvSetLastError(0);
    // With a null array the error is still the invalid parameter, so it is the count that is
    // refused here, not a handle.
    EXPECT_EQ(FvWaitForMultiple(65, nullptr, 0), FvWaitFailed);
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter);
    EXPECT_FALSE(FvCloseHandle(closed));
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidHandle);
    EXPECT_FALSE(FvEventSet(closed));
    FvCloseHandle(event);
}

TEST(KernelThread, HandleIsSignalledAtEndWithExitCode) {
    FvHandle thread = FvThreadCreate(ReturnArgument, reinterpret_cast<void*>(uintptr_t{42}));
    ASSERT_NE(thread, 0);
    EXPECT_EQ(FvWaitForSingle(thread, FvInfinite), 0u);
    EXPECT_EQ(FvWaitForSingle(thread, 0), 0u);  // stays signalled
    uint32_t exitCode = 0;
    EXPECT_TRUE(FvThreadGetExitCode(thread, &exitCode));
    EXPECT_EQ(exitCode, 42u);
    EXPECT_TRUE(FvThreadSetPriority(thread, 248));  // a thread that ended: nothing to change
    EXPECT_TRUE(FvCloseHandle(thread));
}

// Address space of the process, in KiB.
long VirtualSizeKiB() {
    // The VmSize line is the only one that matches the format; a line such as "VmSize:   123456
    // kB" gives 123456. The result stays -1 if the file cannot be opened or has no such line.
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long size = -1;
    while (status && fgets(line, sizeof line, status))
        if (sscanf(line, "VmSize: %ld", &size) == 1)
            break;
    if (status)
        fclose(status);
    return size;
}

// Ended threads whose handles are still open keep no stack: one after the
// other, 64 of them need far less room than 64 stacks of 8 MiB (a thread
// may still be on its way out when the next starts, so some room is kept).
TEST(KernelThread, EndedThreadGivesBackItsStackWhileItsHandleStaysOpen) {
    // The handles stay open until the size has been measured, since closing them earlier would
    // hide a stack that is kept as long as its handle.
    std::vector<FvHandle> handles;
    long before = VirtualSizeKiB();
    for (int i = 0; i < 64; ++i) {
        FvHandle thread = FvThreadCreate(ReturnArgument, nullptr);
        ASSERT_NE(thread, 0);
        // Each thread has ended before the next one starts, so the stacks are not all needed at
        // once.
        ASSERT_EQ(FvWaitForSingle(thread, FvInfinite), 0u);
        handles.push_back(thread);
    }
    long grown = VirtualSizeKiB() - before;
    for (FvHandle thread : handles) {
        uint32_t exitCode = 1;
        EXPECT_TRUE(FvThreadGetExitCode(thread, &exitCode));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_TRUE(FvCloseHandle(thread));
    }
    // The limit is 32 * 8192 = 262144 KiB, or 256 MiB, half of the 512 MiB that 64 kept stacks
    // would take.
    EXPECT_LT(grown, 32 * 8192) << "KiB of address space kept by 64 ended threads";
}

TEST(KernelThread, RunningThreadIsNotSignalledAndReportsZero) {
    FvHandle gate = FvEventCreate(1, 0, nullptr);
    FvHandle thread = FvThreadCreate(WaitForGate, &gate);
    ASSERT_NE(thread, 0);
    // Starts at a value the thread never returns, so the 0 read below must have been written by
    // the call.
    uint32_t exitCode = 99;
    EXPECT_EQ(FvWaitForSingle(thread, 20), FvWaitTimeout);
    EXPECT_TRUE(FvThreadGetExitCode(thread, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(FvThreadSetPriority(thread, 248));
    EXPECT_TRUE(FvThreadSetPriority(thread, 100));  // kept normal without the right to raise it
    // An out-of-range priority is refused even though the thread is running and the two calls
    // before succeeded.
    EXPECT_FALSE(FvThreadSetPriority(thread, 256));
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter);
    FvEventSet(gate);
    // Waiting for the end comes before reading the code, which would otherwise still be 0.
    EXPECT_EQ(FvWaitForSingle(thread, FvInfinite), 0u);
    EXPECT_TRUE(FvThreadGetExitCode(thread, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    FvCloseHandle(thread);
    FvCloseHandle(gate);
}

TEST(KernelThread, ClosingTheHandleDoesNotStopTheThread) {
    std::atomic<bool> ran{false};
    FvHandle done = FvEventCreate(1, 0, nullptr);
    // This block and the flag live on the test's stack, so the test must not return before the
    // thread is done with them.
    struct Work {
        std::atomic<bool>* ran;
        FvHandle done;
    } work{&ran, done};
    FvHandle thread = FvThreadCreate(
        [](void* argument) -> uint32_t {
            Work* w = static_cast<Work*>(argument);
            // The flag is stored before the event is set, so whoever is woken by the event finds
            // it true.
            w->ran->store(true);
            FvEventSet(w->done);
            return 0;
        },
        &work);
    ASSERT_NE(thread, 0);
    EXPECT_TRUE(FvCloseHandle(thread));
    // With the thread's handle closed, this event is the only way left to learn that the thread
    // ran.
    EXPECT_EQ(FvWaitForSingle(done, FvInfinite), 0u);
    EXPECT_TRUE(ran.load());
    FvCloseHandle(done);
}

TEST(KernelWait, ThreadWakesWaiterThroughEvent) {
    FvHandle gate = FvEventCreate(0, 0, nullptr);
    FvHandle thread = FvThreadCreate(WaitForGate, &gate);
    ASSERT_NE(thread, 0);
    FvHandle both[2] = {gate, thread};
    // The gate is not set and the thread is itself blocked on it, so neither handle can release
    // this wait.
    EXPECT_EQ(FvWaitForMultiple(2, both, 20), FvWaitTimeout);
    FvEventSet(gate);  // consumed by the thread, which then ends
    EXPECT_EQ(FvWaitForSingle(thread, FvInfinite), 0u);
    EXPECT_EQ(FvWaitForSingle(gate, 0), FvWaitTimeout);
    FvCloseHandle(thread);
    FvCloseHandle(gate);
}

TEST(KernelWait, HandleClosedDuringWaitIsHarmless) {
    FvHandle pair[2] = {FvEventCreate(0, 0, nullptr), FvEventCreate(0, 0, nullptr)};
    FvHandle thread = FvThreadCreate(
        [](void* argument) -> uint32_t { return FvWaitForMultiple(2, static_cast<FvHandle*>(argument), FvInfinite); },
        pair);
    ASSERT_NE(thread, 0);
    FvHandle release = FvEventOpen(0, 0, nullptr);  // none: unnamed events cannot be opened
    EXPECT_EQ(release, 0);
    // Closing does not signal the event, so only the set of the second one can release a wait that
    // is already under way.
    EXPECT_TRUE(FvCloseHandle(pair[0]));
    FvEventSet(pair[1]);
    EXPECT_EQ(FvWaitForSingle(thread, FvInfinite), 0u);
    uint32_t exitCode = 0;
    FvThreadGetExitCode(thread, &exitCode);
    // A wait that began before the close holds the object and is released
    // by the other event; one that began after it refuses the closed handle.
    EXPECT_TRUE(exitCode == 1 || exitCode == FvWaitFailed) << exitCode;
    FvCloseHandle(pair[1]);
    FvCloseHandle(thread);
}

TEST(KernelEvent, NamedEventIsSharedWhileAHandleLives) {
    FvSetLastError(0);
    EXPECT_EQ(FvEventOpen(0x001F0003, 0, namedEvent), 0);
    EXPECT_EQ(FvGetLastError(), FvErrorFileNotFound);

    FvHandle created = FvEventCreate(0, 0, namedEvent);
    ASSERT_NE(created, 0);
    // The failed open above left a file-not-found error, so success here shows that creating a new
    // event resets it.
    EXPECT_EQ(FvGetLastError(), FvErrorSuccess);
    // Asks for manual reset and a signalled start, but the name exists: both wishes are ignored
    // and a further handle to the first event comes back.
    FvHandle again = FvEventCreate(1, 1, namedEvent);
    ASSERT_NE(again, 0);
    EXPECT_EQ(FvGetLastError(), FvErrorAlreadyExists);
    EXPECT_EQ(FvWaitForSingle(again, 0), FvWaitTimeout);  // the first event, its state kept

    FvHandle opened = FvEventOpen(0x001F0003, 0, namedEvent);
    ASSERT_NE(opened, 0);
    // Each open gives a handle value of its own, though a set through one is seen through the
    // others.
    EXPECT_NE(opened, created);
    FvEventSet(created);
    EXPECT_EQ(FvWaitForSingle(opened, 0), 0u);
    EXPECT_EQ(FvWaitForSingle(again, 0), FvWaitTimeout);  // auto-reset: consumed once

    FvCloseHandle(created);
    FvCloseHandle(again);
    // Two of the three handles are closed by now; the name can still be found because the third
    // holds the event.
    FvHandle stillThere = FvEventOpen(0, 0, namedEvent);  // alive through the opened handle
    EXPECT_NE(stillThere, 0);
    FvCloseHandle(stillThere);
    FvCloseHandle(opened);
}

TEST(KernelEvent, NameGoesWithTheLastHandle) {
    FvHandle created = FvEventCreate(0, 0, u"test/events/kernel/Gone");
    ASSERT_NE(created, 0);
    FvCloseHandle(created);
    EXPECT_EQ(FvEventOpen(0, 0, u"test/events/kernel/Gone"), 0);
    EXPECT_EQ(FvGetLastError(), FvErrorFileNotFound);
    // A missing name is an invalid parameter, unlike a name that no event bears.
    EXPECT_EQ(FvEventOpen(0, 0, nullptr), 0);
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter);
}

TEST(KernelLock, IsRecursive) {
    FvCriticalSection lock;
    FvLockInit(&lock);
    FvLockEnter(&lock);
    // The same thread enters again while it holds the lock; a lock that is not recursive would
    // hang here. Each enter is paired with a leave before the lock is deleted.
    FvLockEnter(&lock);
    FvLockLeave(&lock);
    FvLockLeave(&lock);
    FvLockDelete(&lock);
}

}  // namespace
