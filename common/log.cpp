/*
 * Drops lines above a threshold and writes the others to standard error behind a prefix that suits
 * whoever reads the stream. The threshold and the kind of stream are worked out on first use and
 * then kept for the life of the process. Threads that meet there at once may each do that work,
 * but they need no lock.
 */
#include "log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t LineRoom = 2048;
constexpr int LevelUnread = -1;

const char* const levelNames[] = {"error", "warning", "notice", "info", "debug"};

// Relaxed order is enough for both caches: each holds a lone number, and no other data is
// published through it.
std::atomic<int> threshold{LevelUnread};
std::atomic<int> toJournal{-1};  // -1 not yet known, else 0 or 1

int ThresholdRead() {
    int level = LogLevelDefault;
    const char* text = getenv("FVO_LOG_LEVEL");
    if (text != nullptr && *text != '\0' && !LogLevelParse(text, &level))
        level = LogLevelDefault;
    return level;
}

// JOURNAL_STREAM is "DEVICE:INODE" of the stream the service manager gave;
// it counts only while standard error is still that stream.
bool JournalIsStderr() {
    const char* stream = getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat status;
    if (stream == nullptr || sscanf(stream, "%llu:%llu", &device, &inode) != 2 || fstat(STDERR_FILENO, &status) != 0)
        return false;
    return status.st_dev == device && status.st_ino == inode;
}

}  // namespace

bool LogLevelParse(const char* name, int* level) {
    for (int i = 0; i < 5; ++i) {
        // The table follows the enum's order, so "notice" at index 2 gives 3 + 2 = 5.
        if (strcmp(name, levelNames[i]) == 0) {
            *level = LogError + i;
            return true;
        }
    }
    return false;
}

// Clamps first so that the table index stays within 0 to 4: level 9 is named "debug".
const char* LogLevelName(int level) {
    if (level < LogError)
        level = LogError;
    if (level > LogDebug)
        level = LogDebug;
    return levelNames[level - LogError];
}

bool LogEnabled(int level) {
    int most = threshold.load(std::memory_order_relaxed);
    if (most == LevelUnread) {
        most = ThresholdRead();
        threshold.store(most, std::memory_order_relaxed);
    }
    // Lower numbers are more severe: at threshold 6, level 5 passes and level 7 does not.
    return level <= most;
}

void LogWrite(int level, const char* text) {
    if (!LogEnabled(level))
        return;
    int journal = toJournal.load(std::memory_order_relaxed);
    if (journal < 0) {
        journal = JournalIsStderr() ? 1 : 0;
        toJournal.store(journal, std::memory_order_relaxed);
    }
    char line[LineRoom];
    int used = 0;
    if (journal) {
        used = snprintf(line, sizeof(line), "<%d>", level);
    } else {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local = {};
        localtime_r(&now.tv_sec, &local);
        // strftime does not count its NUL, so the milliseconds are written over it.
        used = static_cast<int>(strftime(line, sizeof(line), "%Y-%m-%d %H:%M:%S", &local));
        used += snprintf(line + used, sizeof(line) - used, ".%03ld %s: ", now.tv_nsec / 1000000, LogLevelName(level));
    }
    size_t length = strlen(text);
    // One byte is kept for the newline: after "<6>" at most 2044 bytes of text fit, and 3 + 2044 +
    // 1 fills the buffer. No NUL is needed, as write() takes a length.
    if (length > sizeof(line) - used - 1)
        length = sizeof(line) - used - 1;
    memcpy(line + used, text, length);
    line[used + length] = '\n';
    // A failed or short write of the log is not retried: nothing is waited for.
    ssize_t written = write(STDERR_FILENO, line, used + length + 1);
    (void)written;
}
