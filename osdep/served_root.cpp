#include "served_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "host_text.h"
#include "os_status.h"
#include "partial_name.h"

namespace {

std::atomic<int> servedRootFd{-1};  // the served root, once opened; never closed

// FVO_ROOT, or the platform's default for it (config.h). Writes the
// folder's path into room; false when it does not fit.
bool ServedRootPath(char* room, size_t roomSize) {
    const std::string root = ConfigRoot();
    int length = snprintf(room, roomSize, "%s", root.c_str());
    return !root.empty() && length > 0 && static_cast<size_t>(length) < roomSize;
}

}  // namespace

OsStatus ServedPathConvert(const char16_t* path, char* room) {
    if (!path || path[0] != u'\\')
        return OsBadArgument;
    size_t end = 1;
    while (path[end])
        end++;
    if (end > 1 && path[end - 1] == u'\\')
        end--;  // the final separator never makes a path invalid

    size_t used = 0;
    size_t at = 1;
    size_t componentStart = 1;
    while (at < end) {
        uint32_t codePoint = Utf16Next(path, end, &at);
        if (codePoint == UnpairedSurrogate || codePoint == u'/')
            return OsBadArgument;
        if (codePoint == u'\\') {
            if (at - 1 == componentStart)
                return OsBadArgument;  // empty component
            componentStart = at;
            codePoint = u'/';
        }
        uint8_t bytes[4];
        size_t length = Utf8Put(codePoint, bytes);
        if (used + length >= ServedPathRoom)
            return OsFailed;  // longer than any path the system accepts
        memcpy(room + used, bytes, length);
        used += length;
    }
    if (end > 1 && componentStart == end)
        return OsBadArgument;  // "\...\\" : the last component is empty
    room[used] = 0;
    return OsOk;
}

int ServedRootFd() {
    int fd = servedRootFd.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    char root[ServedPathRoom];
    if (!ServedRootPath(root, sizeof root)) {
        errno = ENOENT;
        return -1;
    }
    int opened = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return -1;
    // Workers may get here together: the first descriptor stored is kept.
    int none = -1;
    if (!servedRootFd.compare_exchange_strong(none, opened, std::memory_order_acq_rel)) {
        close(opened);
        return none;
    }
    // A host killed in the middle of a replace may have left a hidden
    // temporary here; the other folders are swept when they next get one.
    PartialSweep(opened);
    return opened;
}

int OpenBeneath(int folderFd, const char* relative, int flags, mode_t mode) {
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode without O_CREAT
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* target = relative[0] ? relative : ".";
    // EAGAIN means a rename or mount raced with resolving ".."; the kernel
    // asks for a retry.
    for (int attempt = 0; attempt < 16; attempt++) {
        long fd = syscall(SYS_openat2, folderFd, target, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN)
            return static_cast<int>(fd);
    }
    return -1;
}

OsStatus ServedParentOpen(const char16_t* path, ServedParent* parent, int folderFlags) {
    OsStatus status = ServedPathConvert(path, parent->relative);
    if (status != OsOk)
        return status;
    const char* folder = "";
    parent->name = parent->relative;
    char* slash = strrchr(parent->relative, '/');
    if (slash) {
        *slash = 0;
        folder = parent->relative;
        parent->name = slash + 1;
    }

    int rootFd = ServedRootFd();
    if (rootFd < 0)
        return OsStatusFromLastError();
    int folderFd = OpenBeneath(rootFd, folder, folderFlags | O_DIRECTORY, 0);
    if (folderFd < 0)
        return OsStatusFromLastError();
    parent->folderFd = folderFd;
    return OsOk;
}

void ServedParentClose(ServedParent* parent) {
    close(parent->folderFd);
}
