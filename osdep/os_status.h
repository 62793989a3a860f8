// Translating the system's error numbers (errno) into OsStatus.
#pragma once

#include "fvosdep.h"

// The status for one error number; never OsOk (0 and unknown numbers give
// OsFailed).
OsStatus OsStatusFromErrno(int error);

// The status for the calling thread's errno. Call it right after the failing
// system call, before anything else can change errno.
OsStatus OsStatusFromLastError();
