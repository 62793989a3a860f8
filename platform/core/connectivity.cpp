// The connectivity event "system/events/bluetooth/ConnectivityChange". It is
// auto-reset: its one listener waits for it among other events and goes on
// waiting, so a manual-reset event that nobody resets would wake it forever.
// A thread reads /dev/rfkill, which reports every change of a radio switch
// (and, once at open, the state of every switch), and signals the event for
// each report. Without /dev/rfkill the event exists and never fires.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <new>

#include "fvplatform.h"

namespace {

constexpr char16_t EventName[] = u"system/events/bluetooth/ConnectivityChange";
constexpr char RfkillPath[] = "/dev/rfkill";
constexpr size_t RfkillEventMinimum = 8;  // struct rfkill_event: idx, type, op, soft, hard

pthread_mutex_t startLock = PTHREAD_MUTEX_INITIALIZER;
FvHandle connectivityEvent = 0;  // kept open for the life of the process

struct RfkillFeed {
    int fd;
    FvHandle event;
};

void* RfkillFeedMain(void* raw) {
    RfkillFeed feed = *static_cast<RfkillFeed*>(raw);
    delete static_cast<RfkillFeed*>(raw);
    // Newer kernels send longer records; one read returns one record.
    unsigned char report[64];
    for (;;) {
        ssize_t count = read(feed.fd, report, sizeof(report));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < static_cast<ssize_t>(RfkillEventMinimum)) {
            break;
        }
        FvEventSet(feed.event);
    }
    close(feed.fd);
    return nullptr;
}

// Starts the feed thread; without /dev/rfkill (or the right to read it)
// there is nothing to feed.
void RfkillFeedStart(FvHandle event) {
    int fd = open(RfkillPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    RfkillFeed* feed = new (std::nothrow) RfkillFeed{fd, event};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (feed == nullptr || pthread_create(&thread, &attributes, RfkillFeedMain, feed) != 0) {
        delete feed;
        close(fd);
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace

int FvConnectivityEventStart(void) {
    pthread_mutex_lock(&startLock);
    if (connectivityEvent == 0) {
        connectivityEvent = FvEventCreate(0, 0, EventName);
        if (connectivityEvent != 0) {
            RfkillFeedStart(connectivityEvent);
        }
    }
    int started = connectivityEvent != 0;
    pthread_mutex_unlock(&startLock);
    return started;
}
