// Runs the current test again in a new process of this test binary, one in
// which the platform layer has not yet opened its served root (it keeps the
// folder it opened first for the life of the process). A test that must
// change what the root is, such as mounting a file system over it in a
// mount namespace of its own, begins with
//     if (!InFreshProcess()) return;
// The first process waits for the second, whose result becomes the test's.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

inline bool InFreshProcess() {
    if (getenv("FV_FRESH_PROCESS"))
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "no process for the test";
        return false;
    }
    if (child == 0) {
        setenv("FV_FRESH_PROCESS", "1", 1);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its own process";
    return false;
}
