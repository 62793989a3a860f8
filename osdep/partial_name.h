// The hidden names of files still being written: a replacing file lives
// under such a name in its target's folder (where the file system cannot
// hold it unnamed) until it is renamed over the target. No peer may name,
// list or reach one, so OsNameCheck refuses every component that begins
// with the prefix and OsListNext skips such entries.
//
// A name is the prefix, the decimal id of the process that made it, "-" and
// 16 hex digits: ".fvo-partial-1234-0123456789abcdef". The process id tells
// a temporary whose writer was killed from one that is still being written.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr char PartialPrefix[] = ".fvo-partial-";
constexpr size_t PartialPrefixLength = sizeof PartialPrefix - 1;
constexpr size_t PartialNameRoom = 64;  // bytes of a whole name, NUL included

// Whether the characters from start, up to end or a NUL, begin with the
// prefix. Works on UTF-8 and on host text alike: the prefix is ASCII.
template <typename Unit>
bool PartialNameIs(const Unit* start, const Unit* end) {
    for (size_t i = 0; i < PartialPrefixLength; i++)
        if (start + i >= end || start[i] != static_cast<Unit>(PartialPrefix[i]))
            return false;
    return true;
}

// The same for a NUL-terminated name: the comparison stops at its NUL,
// which matches no character of the prefix.
inline bool PartialNameIs(const char* name) {
    return PartialNameIs(name, name + PartialPrefixLength);
}

// Writes a fresh name for this process into room (PartialNameRoom bytes).
void PartialNameMake(char* room);

// The process that made a hidden name; false when name is no such name.
bool PartialNameOwner(const char* name, pid_t* owner);

// Removes the hidden names in a folder whose process no longer runs: what a
// writer killed in the middle of a replace left. One pass over the names.
void PartialSweep(int folderFd);
