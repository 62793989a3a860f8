// Plain messages to the administrator on standard error, for the few cases
// where the platform itself cannot work as configured (no RFCOMM in the
// kernel, no local SDP server, a port in use). Each is said once a process.
#pragma once

#include <atomic>

void AdminNoticeOnce(std::atomic<bool>* said, const char* text);
