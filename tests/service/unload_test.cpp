// Unloading the library while connections are served: the unload routine
// stops the server, ends the workers and waits for them, so that no thread
// is left running code that is gone. A private copy of the library is
// loaded for this, as the linked one cannot be unloaded.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform_fakes.h"
#include "service_entry.h"
#include "service_harness.h"

namespace {

using IoControlFn = uint32_t (*)(uintptr_t, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*);
using InitFn = uint32_t (*)(uintptr_t);

std::string LinkedLibrary() {
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&FVO_Init), &info);
    return info.dli_fname ? info.dli_fname : "";
}

bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(path) != std::string::npos;
}

using Unload = ServiceTest;

TEST_F(Unload, EndsServedConnectionsAndWaitsForTheirWorkers) {
    const std::string copy = StateDir() + "/libfvobexsvc-copy.so";
    std::filesystem::copy_file(LinkedLibrary(), copy, std::filesystem::copy_options::overwrite_existing);
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto init = reinterpret_cast<InitFn>(dlsym(library, "FVO_Init"));
    auto control = reinterpret_cast<IoControlFn>(dlsym(library, "FVO_IOControl"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(control, nullptr);

    EXPECT_EQ(init(0), 1u);
    uint32_t running = 0;
    for (int i = 0; i < 10000 && running != 1; ++i) {
        control(1, CtlStatus, nullptr, 0, reinterpret_cast<uint8_t*>(&running), 4, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(running, 1u);

    ObexPeer peers[3];
    for (ObexPeer& peer : peers) {
        ASSERT_TRUE(peer.Open());
        peer.Send(ConnectPacket());
        ASSERT_EQ(ResponseCode(peer.Receive()), 0xA0);
    }

    // No FVO_Deinit: the unload routine alone has to make this safe.
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_FALSE(Mapped(copy));
    EXPECT_EQ(FvServiceRecordCount(), 0u);
    EXPECT_EQ(ServerThreadsLive(), 0u);
    for (ObexPeer& peer : peers)
        EXPECT_TRUE(peer.ClosedByServer());
    std::filesystem::remove(copy);
}

}  // namespace
