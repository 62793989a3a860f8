// Limits a test puts on itself for a while, to meet the platform's refusals
// for real: file permissions that bind even root, and a file size limit that
// makes writes fall short as on a disk that is about full.
#pragma once

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// While alive, the calling thread is held to file permissions even as root:
// CAP_DAC_OVERRIDE is dropped from its effective set, and restored after.
class PermissionsEnforced {
public:
    PermissionsEnforced() {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        syscall(SYS_capset, &header, reduced);
    }
    ~PermissionsEnforced() { syscall(SYS_capset, &header, saved); }

private:
    __user_cap_header_struct header = {};
    __user_cap_data_struct saved[2] = {};
};

// While alive, files of this process may grow to limit bytes only (10 unless
// told), as on a disk that is about full: writing beyond fails with EFBIG.
class FileSizeLimited {
public:
    explicit FileSizeLimited(rlim_t limit = 10) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = {limit, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimited() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimited(const FileSizeLimited&) = delete;
    FileSizeLimited& operator=(const FileSizeLimited&) = delete;

private:
    rlimit saved = {};
    sighandler_t previousHandler = SIG_DFL;
};
