// Faults injected into the platform layer's system calls: this test binary
// defines fsync, write and openat itself, and the layer's calls reach these
// definitions before the C library's. Each fault is off until a test arms
// it, and an armed fault spares the standard descriptors 0 to 2.
#pragma once

struct SyscallFaults {
    int fsyncError = 0;     // errno for every fsync, 0 for none
    int writeError = 0;     // errno for every write, 0 for none
    bool noTmpfile = false; // openat refuses O_TMPFILE as a file system without it does
    int tmpfileOpens = 0;   // O_TMPFILE opens seen (counted while not refused)
};

extern SyscallFaults syscallFaults;

// Arms faults for its lifetime; disarms all of them at its end.
class SyscallFaultsArmed {
public:
    explicit SyscallFaultsArmed(const SyscallFaults& faults) { syscallFaults = faults; }
    ~SyscallFaultsArmed() { syscallFaults = SyscallFaults(); }
    SyscallFaultsArmed(const SyscallFaultsArmed&) = delete;
    SyscallFaultsArmed& operator=(const SyscallFaultsArmed&) = delete;
};
