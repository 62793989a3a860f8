// FvLog and FvLogEnabled: the platform's callers write to the log of log.h.
#include <cstdarg>
#include <cstdio>

#include "fvplatform.h"
#include "log.h"

static_assert(int{FvLogError} == int{LogError} && int{FvLogDebug} == int{LogDebug}, "the levels are the syslog priorities");

int FvLogEnabled(int level) {
    return LogEnabled(level) ? 1 : 0;
}

void FvLog(int level, const char* format, ...) {
    if (!LogEnabled(level))
        return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    LogWrite(level, text);
}
