/*
 * Each replacement consults syscallFaults first and returns -1 with errno set if a fault applies;
 * otherwise it makes the raw system call, since calling the function by its own name would
 * recurse.
 */
#include "syscall_faults.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

SyscallFaults syscallFaults;

extern "C" int fsync(int fd) {
    if (syscallFaults.fsyncError && fd > 2) {
        errno = syscallFaults.fsyncError;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
    if (syscallFaults.writeError && fd > 2) {
        errno = syscallFaults.writeError;
        return -1;
    }
    return syscall(SYS_write, fd, bytes, n);
}

extern "C" int openat(int folderFd, const char* path, int flags, ...) {
    mode_t mode = 0;
    // The mode is passed only with these flags, and reading an argument that was not passed is
    // undefined.
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; otherwise a plain
    // folder open would match.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (syscallFaults.noTmpfile) {
            errno = EOPNOTSUPP;
            return -1;
        }
        syscallFaults.tmpfileOpens++;
    }
    return static_cast<int>(syscall(SYS_openat, folderFd, path, flags, mode));
}
