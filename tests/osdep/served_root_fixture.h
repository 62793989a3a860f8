// The test process's served root, <base>/root, with FVO_ROOT naming it
// before the platform layer is first used (the layer keeps the folder it
// opened first for the life of the process), and <base> itself as the
// "outside" that nothing may reach. Every test starts with both empty.
// Files are made and inspected with plain system calls, beside the layer
// under test.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ServedRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = Base();
        root = base + "/root";
        Empty();
    }

    void TearDown() override { Empty(); }

    std::string At(const std::string& relative) const { return root + "/" + relative; }

    void MakeFolder(const std::string& relative) const { ASSERT_EQ(mkdir(At(relative).c_str(), 0755), 0); }

    void MakeFile(const std::string& relative, const std::string& content, mode_t mode = 0644) const {
        WriteAt(At(relative), content, mode);
    }

    static void WriteAt(const std::string& path, const std::string& content, mode_t mode = 0644) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        chmod(path.c_str(), mode);
    }

    void MakeLink(const std::string& target, const std::string& relative) const {
        ASSERT_EQ(symlink(target.c_str(), At(relative).c_str()), 0);
    }

    bool Exists(const std::string& relative) const {
        struct stat status;
        return lstat(At(relative).c_str(), &status) == 0;
    }

    bool IsFolder(const std::string& relative) const {
        struct stat status;
        return lstat(At(relative).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    std::string Content(const std::string& relative) const {
        std::string content;
        FILE* file = fopen(At(relative).c_str(), "rb");
        if (!file)
            return "(missing)";
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
            content.append(chunk, got);
        fclose(file);
        return content;
    }

    std::string base;  // the temporary folder; holds the root and what lies outside it
    std::string root;  // the served root

private:
    // Made once per process and removed at its exit; never destroyed, so
    // that it is still there when the exit handler runs.
    static const std::string& Base() {
        static const std::string* made = [] {
            char pattern[] = "/tmp/osdep-test-XXXXXX";
            auto* folder = new std::string(mkdtemp(pattern) ? pattern : "");
            mkdir((*folder + "/root").c_str(), 0755);
            setenv("FVO_ROOT", (*folder + "/root").c_str(), 1);
            atexit([] { nftw(Base().c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); });
            return folder;
        }();
        return *made;
    }

    // Everything beneath the base but the base and the root themselves.
    void Empty() const {
        ASSERT_FALSE(base.empty());
        chmod(root.c_str(), 0755);
        nftw(base.c_str(), RemoveBelow, 16, FTW_DEPTH | FTW_PHYS);
        struct stat status;
        ASSERT_EQ(stat(root.c_str(), &status), 0) << "the served root is gone";
    }

    static int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
        remove(path);
        return 0;
    }

    static int RemoveBelow(const char* path, const struct stat*, int, struct FTW* walk) {
        if (walk->level == 0 || (walk->level == 1 && Base() + "/root" == path))
            return 0;
        remove(path);
        return 0;
    }
};
