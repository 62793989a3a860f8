// The platform's own messages to the administrator (notice.h), for the few
// cases where it cannot work as configured (no RFCOMM in the kernel, no
// local SDP server, a port in use). said is the caller's flag for its
// condition: once it is set, nothing more is said of that condition.
#pragma once

#include <atomic>

#include "notice.h"

inline void AdminNoticeOnce(std::atomic<bool>* said, const char* text) {
    if (!said->exchange(true))
        NoticeOnce("fvplatform", text);
}
