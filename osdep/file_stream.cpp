// OsFile: a file beneath the served root as a stdio stream, fully buffered in
// the handle's own 16384-byte buffer, so that one allocation serves the whole
// life of an open file.
//
// Small reads and writes go through the buffer, so that the many small
// pieces of a transfer with a small packet size reach the file in large
// blocks. A piece of half a buffer or more gains nothing from it: the stream
// first gives back what it holds, when a smaller piece or a seek went
// through it since it last did (fflush writes out pending data, or puts the
// descriptor's offset back to the stream's position after a read-ahead),
// then the bytes go straight between the caller's memory and the descriptor,
// copied once instead of twice.
//
// Call order: OsFileOpen; any OsFileSize, OsFileSize64, OsFileRead,
// OsFileWrite; one OsFileClose or OsFileCommit (file_replace.cpp).
#include "file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fd_io.h"
#include "os_ops.h"
#include "os_status.h"
#include "served_root.h"

namespace {

// Pieces at least this long skip the stream's buffer.
constexpr uint32_t DirectLength = OsFileBufferSize / 2;

// The descriptor of a regular file beneath the served root, or -1.
int RegularFileOpen(const char16_t* path, int flags) {
    char relative[ServedPathRoom];
    struct stat status;
    // Opening a device or a FIFO can act on it (a pipe's reader wakes, a
    // watchdog starts), so what the path names is looked at first. Nothing
    // there yet is fine: the open below creates it or fails.
    int probe = RegularFileProbe(path, relative, &status);
    if (probe < 0 && errno != ENOENT)
        return -1;
    if (probe >= 0)
        close(probe);
    // Should the name be replaced in between, O_NONBLOCK keeps opening a FIFO
    // or a device from waiting and the check below refuses it; on a regular
    // file the flag changes nothing.
    int fd = OpenBeneath(ServedRootFd(), relative, flags | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A replacing handle remembers its first failure: what was written is then
// incomplete, and the commit must not put it in place.
void FailureNote(OsFile* file, OsStatus status) {
    if (file->folderFd >= 0 && file->failure == OsOk)
        file->failure = status;
}

// Writes n bytes to the descriptor: Ok, or the cause of the shortfall.
OsStatus DescriptorWrite(int fd, const void* source, size_t n) {
    if (FileWriteAll(fd, source, n))
        return OsOk;
    return errno != 0 ? OsStatusFromLastError() : OsDiskFull;  // 0: a file that takes nothing more
}

// The size by seeking to the end and back; BadArgument when the position or
// the size lies above limit or cannot be told.
OsStatus StreamSize(OsFile* file, off_t limit, uint64_t* size) {
    // The stream keeps the position it seeks to, which a later piece going
    // around it would leave behind: the next such piece flushes it first.
    file->streamed = true;
    off_t start = ftello(file->stream);
    if (start < 0 || start > limit)
        return OsBadArgument;
    if (fseeko(file->stream, 0, SEEK_END) != 0) {
        FailureNote(file, OsStatusFromLastError());  // the seek writes out pending data first
        return OsBadArgument;
    }
    off_t end = ftello(file->stream);
    fseeko(file->stream, start, SEEK_SET);
    if (end < 0 || end > limit)
        return OsBadArgument;
    *size = static_cast<uint64_t>(end);
    return OsOk;
}

}  // namespace

int RegularFileProbe(const char16_t* path, char* relative, struct stat* status) {
    if (ServedPathConvert(path, relative) != OsOk) {
        errno = EINVAL;
        return -1;
    }
    int rootFd = ServedRootFd();
    if (rootFd < 0)
        return -1;
    // O_PATH opens nothing: no FIFO wakes, no device starts.
    int fd = OpenBeneath(rootFd, relative, O_PATH, 0);
    if (fd < 0)
        return -1;
    if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

OsStatus FileStreamFlush(OsFile* file) {
    if (fflush(file->stream) == 0)
        return OsOk;
    OsStatus status = OsStatusFromLastError();
    FailureNote(file, status);
    return status;
}

OsStatus OsFileOpen(void*, const char16_t* path, uint32_t mode, OsFile** handle) {
    const char* modeText;
    int flags = 0;
    if (mode == OpenRead) {
        modeText = "r+b";  // read and update: the file must exist and be writable
        flags = O_RDWR;
    } else if (mode == OpenWrite) {
        modeText = "w+b";  // created, or cut to length 0
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else if (mode == OpenReadOnly) {
        modeText = "rb";
        flags = O_RDONLY;
    } else if (mode == OpenReplace) {
        modeText = "w+b";  // a fresh temporary: nothing to cut
    } else {
        return OsBadArgument;
    }
    if (!handle)
        return OsBadArgument;

    OsFile* file = static_cast<OsFile*>(malloc(sizeof(OsFile)));
    if (!file)
        return OsNoMemory;
    file->stream = nullptr;
    file->fd = -1;
    file->streamed = false;
    file->folderFd = -1;
    file->failure = OsOk;
    file->temporary[0] = 0;
    file->target[0] = 0;
    // Every failure to open is AccessDenied, whatever its cause: the engine
    // answers it alike.
    int fd = mode == OpenReplace ? FileReplaceOpen(path, file) : RegularFileOpen(path, flags);
    if (fd < 0)
        goto err_free_block;
    file->stream = fdopen(fd, modeText);
    if (!file->stream)
        goto err_close_fd;
    if (setvbuf(file->stream, file->buffer, _IOFBF, sizeof file->buffer) != 0)
        goto err_close_stream;
    file->fd = fd;
    *handle = file;
    return OsOk;

err_close_stream:
    fclose(file->stream);
    file->stream = nullptr;
    goto err_discard;
err_close_fd:
    close(fd);
err_discard:
    if (file->folderFd >= 0)
        FileReplaceDiscard(file);
err_free_block:
    free(file);
    return OsAccessDenied;
}

OsStatus OsFileClose(OsFile* file) {
    if (!file)
        return OsBadArgument;
    if (file->folderFd >= 0) {
        // A replace that is not committed is abandoned: the name keeps its file.
        FileReplaceDiscard(file);
        free(file);
        return OsOk;
    }
    // Closing writes out what the buffer still holds. When that fails (a full
    // disk) the data are lost, so the cause is reported; the handle is gone
    // either way.
    OsStatus status = fclose(file->stream) == 0 ? OsOk : OsStatusFromLastError();
    free(file);
    return status;
}

OsStatus OsFileSize(OsFile* file, uint32_t* size) {
    if (!file || !size)
        return OsBadArgument;
    // Positions and sizes are 32-bit signed: a larger file cannot be sized.
    uint64_t measured = 0;
    OsStatus status = StreamSize(file, INT32_MAX, &measured);
    if (status != OsOk)
        return status;
    *size = static_cast<uint32_t>(measured);
    return OsOk;
}

OsStatus OsFileSize64(OsFile* file, uint64_t* size) {
    if (!file || !size)
        return OsBadArgument;
    uint64_t measured = 0;
    OsStatus status = StreamSize(file, INT64_MAX, &measured);
    if (status != OsOk)
        return status;
    *size = measured;
    return OsOk;
}

OsStatus OsFileRead(OsFile* file, void* destination, uint32_t n, uint32_t* count) {
    if (!file || !count || (n > 0 && !destination))
        return OsBadArgument;
    // A short read (end of file or an error) is a failure; what was read is
    // consumed all the same.
    if (n >= DirectLength) {
        // A stream that no piece went through holds nothing to give back:
        // a transfer in large pieces takes no stream lock at all.
        if (file->streamed && fflush(file->stream) != 0)
            return OsBadArgument;
        file->streamed = false;
        if (!FileReadAll(file->fd, destination, n))
            return OsBadArgument;
    } else if (n > 0) {
        file->streamed = true;
        if (fread(destination, 1, n, file->stream) != n)
            return OsBadArgument;
    }
    *count = n;
    return OsOk;
}

OsStatus OsFileWrite(OsFile* file, const void* source, uint32_t n, uint32_t* count) {
    if (!file || !count || (n > 0 && !source))
        return OsBadArgument;
    if (n >= DirectLength) {
        if (file->streamed && FileStreamFlush(file) != OsOk)
            return OsBadArgument;
        file->streamed = false;
        OsStatus status = DescriptorWrite(file->fd, source, n);
        if (status != OsOk) {
            FailureNote(file, status);
            return OsBadArgument;
        }
    } else if (n > 0) {
        file->streamed = true;
        if (fwrite(source, 1, n, file->stream) != n) {
            FailureNote(file, OsStatusFromLastError());
            return OsBadArgument;
        }
    }
    *count = n;
    return OsOk;
}
