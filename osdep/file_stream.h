// OsFile, the handle of an open file, shared by the stream operations
// (file_stream.cpp) and the replacing of a file (file_replace.cpp).
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>

#include "fvosdep.h"
#include "partial_name.h"

constexpr size_t OsFileBufferSize = 16384;

struct OsFile {
    FILE* stream;                       // buffered stream over the file's descriptor
    int fd;                             // that descriptor, for the pieces that go around the stream
    bool streamed;                      // a piece went through the stream since it was last flushed
    int folderFd;                       // OpenReplace: the target's folder (read, for fsync); else -1
    OsStatus failure;                   // OpenReplace: the first failed write or flush, OsOk while none
    char temporary[PartialNameRoom];    // OpenReplace: the hidden name of the temporary; "" when unnamed
    char target[NAME_MAX + 1];          // OpenReplace: the name the file takes at the commit
    char buffer[OsFileBufferSize];      // the stream's buffer; the stream is closed before the block is freed
};

// Makes the temporary of an OpenReplace open for path and fills the replace
// fields of file. Returns its descriptor, or -1 with nothing left behind.
int FileReplaceOpen(const char16_t* path, OsFile* file);

// Ends an OpenReplace handle without a commit: the temporary goes, the
// target stays. Closes the stream and the folder; the block stays.
void FileReplaceDiscard(OsFile* file);

// What path names beneath the served root, links followed, when it is a
// regular file: an O_PATH descriptor (the caller closes it), its status, and
// the converted path in relative (ServedPathRoom bytes). Otherwise -1, with
// errno ENOENT when nothing has that name.
int RegularFileProbe(const char16_t* path, char* relative, struct stat* status);

// Flushes the stream, or the given failure stands; for OpenReplace handles
// a failure is remembered so that the commit refuses.
OsStatus FileStreamFlush(OsFile* file);
