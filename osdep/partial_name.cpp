/*
 * Builds, parses and sweeps the names of hidden temporaries. The process id that PartialNameMake
 * writes is read back by PartialNameOwner, and PartialSweep asks the system whether that process
 * still exists, so the format and the parser must change together.
 */
#include "partial_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

void PartialNameMake(char* room) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        // Early at boot: the clock still tells two names apart, and a name
        // that is taken is tried again with another.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        random = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec);
    }
    snprintf(room, PartialNameRoom, "%s%d-%016llx", PartialPrefix, static_cast<int>(getpid()),
             static_cast<unsigned long long>(random));
}

bool PartialNameOwner(const char* name, pid_t* owner) {
    if (!PartialNameIs(name))
        return false;
    long long id = 0;
    const char* at = name + PartialPrefixLength;
    // Stopping at INT32_MAX lets at most one digit pass the limit, so id cannot overflow.
    for (; *at >= '0' && *at <= '9' && id < INT32_MAX; at++)
        id = id * 10 + (*at - '0');
    // Zero is refused because kill(0, 0) would probe the caller's own process group.
    if (at == name + PartialPrefixLength || *at != '-' || id <= 0 || id > INT32_MAX)
        return false;
    *owner = static_cast<pid_t>(id);
    return true;
}

void PartialSweep(int folderFd) {
    // A fresh descriptor, since an O_PATH one cannot be read; closedir closes it and folderFd
    // stays the caller's.
    int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* folder = fdopendir(listFd);
    if (!folder) {
        close(listFd);
        return;
    }
    while (dirent* entry = readdir(folder)) {
        pid_t owner;
        if (!PartialNameOwner(entry->d_name, &owner))
            continue;
        // A live process, this one included, may still be writing it.
        if (kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        unlinkat(folderFd, entry->d_name, 0);
    }
    closedir(folder);
}
