// The record-only profile over sd-bus. bluetoothd serves no channel for it
// (its UUID is ours alone, so no defaults of a known profile apply, and it
// is given no Channel or PSM); peers find our RFCOMM channel in the record.
#include "bluez_profile.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "admin_notice.h"
#include "fvplatform.h"
#include "sdp_client.h"
#include "sdp_record_xml.h"
#include "socket_errors.h"

namespace {

constexpr char ProfileUuid[] = "c3088ae8-8b61-4d53-8eac-f39b4980030d";  // ours, not an assigned number
constexpr char ProfilePathPrefix[] = "/org/ferrovan/ServiceRecord";
constexpr uint64_t CallTimeoutMicroseconds = 10 * 1000 * 1000;  // as for the SDP socket

std::atomic<uint32_t> nextPath{1};
std::atomic<bool> saidFailed{false};

}  // namespace

struct ProfileRegistration {
    sd_bus* bus = nullptr;
    sd_bus_slot* object = nullptr;  // the exported org.bluez.Profile1
    int wake = -1;                  // eventfd that ends the thread
    pthread_t thread{};
    bool threadStarted = false;
    char path[64] = {};
};

namespace {

// bluetoothd's calls. It hands us no connections: the channel is ours and
// peers reach it directly; anything offered is refused (the descriptor goes
// with the message). The rest needs no more than an answer.
int ProfileNewConnection(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_errorf(message, "org.bluez.Error.Rejected",
                                      "this profile only carries a service record");
}

int ProfileAcknowledge(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
}

// Any peer on the bus may call these: none of them changes anything.
const sd_bus_vtable profileVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", ProfileAcknowledge, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", ProfileNewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", ProfileAcknowledge, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Cancel", "", "", ProfileAcknowledge, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int PollTimeout(sd_bus* bus) {
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t nowMicroseconds = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    return until <= nowMicroseconds ? 0 : static_cast<int>((until - nowMicroseconds + 999) / 1000);
}

// Serves the registration's connection until its eventfd is written or the
// connection breaks (then bluetoothd has dropped the profile as well). The
// connection is used by this thread alone from its start to its join.
void* ProfileServe(void* raw) {
    ProfileRegistration* registration = static_cast<ProfileRegistration*>(raw);
    for (;;) {
        int processed = sd_bus_process(registration->bus, nullptr);
        if (processed < 0) {
            return nullptr;
        }
        if (processed > 0) {
            continue;
        }
        int events = sd_bus_get_events(registration->bus);
        if (events < 0) {
            return nullptr;
        }
        pollfd ready[2] = {{sd_bus_get_fd(registration->bus), static_cast<short>(events), 0},
                           {registration->wake, POLLIN, 0}};
        if (poll(ready, 2, PollTimeout(registration->bus)) < 0 && errno != EINTR) {
            return nullptr;
        }
        if (ready[1].revents != 0) {
            return nullptr;
        }
    }
}

void RegistrationFree(ProfileRegistration* registration) {
    if (registration->object != nullptr) {
        sd_bus_slot_unref(registration->object);
    }
    if (registration->bus != nullptr) {
        sd_bus_flush_close_unref(registration->bus);
    }
    if (registration->wake >= 0) {
        close(registration->wake);
    }
    delete registration;
}

uint32_t RegisterFail(ProfileRegistration* registration, const char* why, int error, uint32_t socketError) {
    std::string text = std::string("cannot register the service record: no SDP server socket at ") + SdpServerPath() +
                       " (bluetoothd without --compat) and " + why;
    if (error != 0) {
        text += std::string(": ") + strerror(error);
    }
    AdminNoticeOnce(&saidFailed, text.c_str());
    if (registration != nullptr) {
        RegistrationFree(registration);
    }
    FvSetLastError(socketError);
    return socketError;
}

}  // namespace

uint32_t ProfileRegister(const uint8_t* record, uint32_t length, ProfileRegistration** result) {
    std::string xml;
    if (!SdpRecordToXml(record, length, &xml)) {
        FvSetLastError(FvErrorInvalidParameter);
        return FvErrorInvalidParameter;
    }
    ProfileRegistration* registration = new (std::nothrow) ProfileRegistration();
    if (registration == nullptr) {
        return RegisterFail(nullptr, "out of memory", 0, FvWsaENoBuffers);
    }
    snprintf(registration->path, sizeof(registration->path), "%s%u", ProfilePathPrefix, nextPath++);
    int error = sd_bus_open_system(&registration->bus);
    if (error < 0) {
        return RegisterFail(registration, "the system bus cannot be reached", -error, FvWsaENetDown);
    }
    sd_bus_set_method_call_timeout(registration->bus, CallTimeoutMicroseconds);
    error = sd_bus_add_object_vtable(registration->bus, &registration->object, registration->path,
                                     "org.bluez.Profile1", profileVtable, registration);
    if (error < 0) {
        return RegisterFail(registration, "the profile object cannot be made", -error, FvWsaENoBuffers);
    }
    sd_bus_error callError = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    error = sd_bus_call_method(registration->bus, "org.bluez", "/org/bluez", "org.bluez.ProfileManager1",
                               "RegisterProfile", &callError, &reply, "osa{sv}", registration->path, ProfileUuid, 1,
                               "ServiceRecord", "s", xml.c_str());
    sd_bus_message_unref(reply);
    if (error < 0) {
        std::string why = std::string("bluetoothd refused RegisterProfile over D-Bus (") +
                          (callError.name != nullptr ? callError.name : "no answer") +
                          (callError.message != nullptr ? std::string(": ") + callError.message : "") + ")";
        // bluetoothd's own errors refuse the record; others (no org.bluez on
        // the bus, no answer) mean it cannot be reached.
        bool refused = callError.name != nullptr && strncmp(callError.name, "org.bluez.Error.", 16) == 0;
        sd_bus_error_free(&callError);
        return RegisterFail(registration, why.c_str(), 0, refused ? uint32_t{FvErrorInvalidParameter} : uint32_t{FvWsaENetDown});
    }
    registration->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (registration->wake < 0 ||
        pthread_create(&registration->thread, nullptr, ProfileServe, registration) != 0) {
        // The profile goes with the connection.
        return RegisterFail(registration, "its connection cannot be served", 0, FvWsaENoBuffers);
    }
    registration->threadStarted = true;
    *result = registration;
    return 0;
}

void ProfileUnregister(ProfileRegistration* registration) {
    if (registration->threadStarted) {
        uint64_t one = 1;
        while (write(registration->wake, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        pthread_join(registration->thread, nullptr);
    }
    // Closing the connection would remove the profile too; unregistering
    // first removes it at once, not when bluetoothd notices.
    sd_bus_call_method(registration->bus, "org.bluez", "/org/bluez", "org.bluez.ProfileManager1",
                       "UnregisterProfile", nullptr, nullptr, "o", registration->path);
    RegistrationFree(registration);
}
