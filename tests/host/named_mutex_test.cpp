// The named mutex across processes and handles, and the platform-type query.
#include <sys/wait.h>
#include <unistd.h>

#include "config.h"
#include "fvplatform.h"
#include "fvplatform_host.h"
#include "test_support.h"

namespace {

const char16_t Name[] = u"_FERROVAN_EXE_MUTEX_";

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", (dir_.path() + "/run").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    // In a child process, which exits holding the handle: 0 when the name
    // was free, 1 when taken, 2 when no handle came.
    int ChildCreate() {
        const pid_t child = fork();
        if (child == 0) {
            const FvHandle mutex = FvMutexCreate(0, Name);
            if (mutex == 0)
                _exit(2);
            _exit(FvGetLastError() == FvErrorAlreadyExists ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TempDir dir_;
};

TEST_F(NamedMutexTest, TheFirstHandleHoldsTheNameUntilItCloses) {
    const FvHandle first = FvMutexCreate(0, Name);  // the runtime folder is made on the way
    ASSERT_NE(0, first);
    EXPECT_EQ(uint32_t{FvErrorSuccess}, FvGetLastError());

    EXPECT_EQ(1, ChildCreate());  // another process
    const FvHandle second = FvMutexCreate(0, Name);
    ASSERT_NE(0, second);  // another handle here: still a handle
    EXPECT_EQ(uint32_t{FvErrorAlreadyExists}, FvGetLastError());
    EXPECT_EQ(1, FvCloseHandle(second));
    EXPECT_EQ(1, ChildCreate());  // closing the second one frees nothing

    EXPECT_EQ(1, FvCloseHandle(first));
    EXPECT_EQ(0, ChildCreate());  // the child's handle went with its process
    const FvHandle again = FvMutexCreate(0, Name);
    EXPECT_EQ(uint32_t{FvErrorSuccess}, FvGetLastError());
    FvCloseHandle(again);

    const FvHandle other = FvMutexCreate(0, u"another/name");
    EXPECT_EQ(uint32_t{FvErrorSuccess}, FvGetLastError());
    FvCloseHandle(other);
}

// FVO_PLATFORM_TYPE, the buffer's size in bytes, and the answer.
struct PlatformCase {
    const char* setting;
    uint32_t size;
    int result;
    uint32_t error;  // when the result is 0
    std::u16string type;
};

TEST(PlatformTypeTest, AnswersTheConfiguredTypeIntoABufferThatHoldsIt) {
    const PlatformCase cases[] = {
        {"Smartphone", 128, 1, 0, u"Smartphone"},
        {"PocketPC", 128, 1, 0, u"PocketPC"},
        {"Smartphone", 22, 1, 0, u"Smartphone"},  // exactly the text and its NUL
        {"Smartphone", 20, 0, FvErrorInsufficientBuffer, u""},
    };
    for (const PlatformCase& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " in " + std::to_string(c.size));
        setenv("FVO_PLATFORM_TYPE", c.setting, 1);
        char16_t buffer[64] = {};
        EXPECT_EQ(c.result, FvSystemParametersInfo(FvSpiGetPlatformType, c.size, buffer, 0));
        if (c.result == 0) {
            EXPECT_EQ(c.error, FvGetLastError());
        }
        EXPECT_EQ(c.type, std::u16string(buffer));
    }
    unsetenv("FVO_PLATFORM_TYPE");
    char16_t buffer[64] = {};
    EXPECT_EQ(0, FvSystemParametersInfo(1, sizeof(buffer), buffer, 0));
    EXPECT_EQ(uint32_t{FvErrorInvalidParameter}, FvGetLastError());
}

TEST(ConfigTest, TheEnvironmentOverridesEveryDefault) {
    setenv("FVO_ROOT", "/tmp/served", 1);
    setenv("FVO_STATE_DIR", "/tmp/state", 1);
    setenv("FVO_TRANSPORT", "tcp", 1);
    setenv("FVO_LISTEN", "127.0.0.1:7000", 1);
    setenv("XDG_RUNTIME_DIR", "/tmp/run", 1);
    EXPECT_EQ("/tmp/served", ConfigRoot());
    EXPECT_EQ("/tmp/state", ConfigStateDir());
    EXPECT_EQ("tcp", ConfigTransport());
    EXPECT_EQ("127.0.0.1:7000", ConfigListen());
    EXPECT_EQ("/tmp/run", ConfigRuntimeDir());
    for (const char* name : {"FVO_ROOT", "FVO_STATE_DIR", "FVO_TRANSPORT", "FVO_LISTEN", "XDG_RUNTIME_DIR"})
        setenv(name, "", 1);  // empty counts as unset
    EXPECT_EQ("auto", ConfigTransport());
    EXPECT_EQ("127.0.0.1:650", ConfigListen());
    EXPECT_EQ(ConfigStateDir(), ConfigRuntimeDir());
    if (geteuid() == 0) {
        EXPECT_EQ("/srv/obex", ConfigRoot());
        EXPECT_EQ("/var/lib/fvobex", ConfigStateDir());
    }
    for (const char* name : {"FVO_ROOT", "FVO_STATE_DIR", "FVO_TRANSPORT", "FVO_LISTEN", "XDG_RUNTIME_DIR"})
        unsetenv(name);

    // bin/ beside the lib/ folder of the library we run.
    const std::string library = FV_BUILD_PLATFORM;
    const std::string lib = library.substr(0, library.find_last_of('/'));
    EXPECT_EQ(lib, FvInstallLibDir());
    EXPECT_EQ(lib.substr(0, lib.find_last_of('/')) + "/bin", FvInstallBinDir());
}

}  // namespace
