// The server mounted as a file system with obexfs: a tree copied in and out.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host_fixture.h"

namespace {

class Obexfs : public testing::Test {
protected:
    void SetUp() override {
        if (RunCommand("command -v obexfs && command -v fusermount").status != 0)
            GTEST_SKIP() << "obexfs or fusermount is not installed";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "FUSE is not available here (/dev/fuse)";
        std::string why;
        if (!host.Start(&why))
            GTEST_SKIP() << why;
        mount = host.work + "/mnt";
        RunCommand("mkdir -p '" + mount + "'");
        CommandResult mounted =
            RunCommand("timeout 20 obexfs -n 127.0.0.1:" + std::to_string(host.port) + " '" + mount + "'");
        if (mounted.status != 0)
            GTEST_SKIP() << "obexfs could not mount: " << mounted.output;
        this->mounted = true;
    }
    void TearDown() override {
        if (mounted)
            RunCommand("fusermount -u '" + mount + "'");
    }

    HostFixture host;
    std::string mount;
    bool mounted = false;
};

TEST_F(Obexfs, CopiesATreeInAndOut) {
    std::string tree = host.work + "/tree";
    RunCommand("mkdir -p '" + tree + "/sub/deeper'");
    WriteFile(tree + "/top.txt", "top");
    WriteFile(tree + "/sub/middle.bin", RandomBytes(70000, 7));
    WriteFile(tree + "/sub/deeper/empty", "");

    CommandResult in = RunCommand("timeout 60 cp -r '" + tree + "' '" + mount + "/'");
    ASSERT_EQ(in.status, 0) << in.output;
    CommandResult same = RunCommand("diff -r '" + tree + "' '" + host.root + "/tree'");
    EXPECT_EQ(same.status, 0) << same.output;

    CommandResult out = RunCommand("timeout 60 cp -r '" + mount + "/tree' '" + host.work + "/back'");
    ASSERT_EQ(out.status, 0) << out.output;
    CommandResult back = RunCommand("diff -r '" + tree + "' '" + host.work + "/back'");
    EXPECT_EQ(back.status, 0) << back.output;
}

}  // namespace
