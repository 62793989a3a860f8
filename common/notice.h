// Messages to the administrator in the log (log.h) at warning level, for what the
// platform or its host cannot do as configured (no RFCOMM in the kernel, a
// port in use, a service that does not load): "<source>: <text>", each text
// once a process, so that a condition that lasts is not said at every try.
#pragma once

#include <string>

void NoticeOnce(const char* source, const std::string& text);
