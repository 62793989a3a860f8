// The administrator's log: one line per event on standard error. When
// standard error is the journal (JOURNAL_STREAM names its device and inode)
// each line starts with its syslog priority ("<6>") and the journal adds the
// time; otherwise it starts with the local time and the level's name. The
// level that is written down to comes from FVO_LOG_LEVEL (fvhost sets it
// from --log-level), read once a process; a line above it costs one compare.
#pragma once

// The syslog priorities of the levels.
enum LogLevel : int {
    LogError = 3,
    LogWarning = 4,
    LogNotice = 5,
    LogInfo = 6,
    LogDebug = 7,
};
constexpr int LogLevelDefault = LogInfo;

// "error", "warning", "notice", "info" or "debug"; false for anything else.
bool LogLevelParse(const char* name, int* level);
const char* LogLevelName(int level);

// Whether a line of this level is written.
bool LogEnabled(int level);
// Writes one line (the text without its newline) with a single write(), so
// that lines of several threads never mix; a longer text is cut.
void LogWrite(int level, const char* text);
