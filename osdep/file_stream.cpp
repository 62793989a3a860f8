// OsFile: a file beneath the served root as a stdio stream, fully buffered in
// the handle's own 16384-byte buffer, so that one allocation serves the whole
// life of an open file.
//
// Call order: OsFileOpen; any OsFileSize, OsFileRead, OsFileWrite; one
// OsFileClose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "os_ops.h"
#include "os_status.h"
#include "served_root.h"

constexpr size_t OsFileBufferSize = 16384;

struct OsFile {
    FILE* stream;                   // buffered stream over the file's descriptor
    char buffer[OsFileBufferSize];  // the stream's buffer; the stream is closed before the block is freed
};

namespace {

// The descriptor of a regular file beneath the served root, or -1.
int RegularFileOpen(const char16_t* path, int flags) {
    char relative[ServedPathRoom];
    if (ServedPathConvert(path, relative) != OsOk)
        return -1;
    int rootFd = ServedRootOpen();
    if (rootFd < 0)
        return -1;
    // Opening a device or a FIFO can act on it (a pipe's reader wakes, a
    // watchdog starts), so what the path names is looked at first through an
    // O_PATH descriptor, which opens nothing. Nothing there yet is fine: the
    // open below creates it or fails.
    int probe = OpenBeneath(rootFd, relative, O_PATH, 0);
    if (probe >= 0) {
        struct stat status;
        bool regular = fstat(probe, &status) == 0 && S_ISREG(status.st_mode);
        close(probe);
        if (!regular) {
            close(rootFd);
            return -1;
        }
    }
    // Should the name be replaced in between, O_NONBLOCK keeps opening a FIFO
    // or a device from waiting and the check below refuses it; on a regular
    // file the flag changes nothing.
    int fd = OpenBeneath(rootFd, relative, flags | O_NOCTTY | O_NONBLOCK, 0666);
    close(rootFd);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

OsStatus OsFileOpen(void*, const char16_t* path, uint32_t mode, OsFile** handle) {
    const char* modeText;
    int flags;
    if (mode == OpenRead) {
        modeText = "r+b";  // read and update: the file must exist and be writable
        flags = O_RDWR;
    } else if (mode == OpenWrite) {
        modeText = "w+b";  // created, or cut to length 0
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else {
        return OsBadArgument;
    }
    if (!handle)
        return OsBadArgument;

    OsFile* file = static_cast<OsFile*>(malloc(sizeof(OsFile)));
    if (!file)
        return OsNoMemory;
    // Every failure to open is AccessDenied, whatever its cause: the engine
    // answers it alike.
    int fd = RegularFileOpen(path, flags);
    if (fd < 0)
        goto err_free_block;
    file->stream = fdopen(fd, modeText);
    if (!file->stream)
        goto err_close_fd;
    if (setvbuf(file->stream, file->buffer, _IOFBF, sizeof file->buffer) != 0)
        goto err_close_stream;
    *handle = file;
    return OsOk;

err_close_stream:
    fclose(file->stream);
    free(file);
    return OsAccessDenied;
err_close_fd:
    close(fd);
err_free_block:
    free(file);
    return OsAccessDenied;
}

OsStatus OsFileClose(OsFile* file) {
    if (!file)
        return OsBadArgument;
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
    off_t start = ftello(file->stream);
    if (start < 0 || start > INT32_MAX)
        return OsBadArgument;
    if (fseeko(file->stream, 0, SEEK_END) != 0)
        return OsBadArgument;
    off_t end = ftello(file->stream);
    fseeko(file->stream, start, SEEK_SET);
    if (end < 0 || end > INT32_MAX)
        return OsBadArgument;
    *size = static_cast<uint32_t>(end);
    return OsOk;
}

OsStatus OsFileRead(OsFile* file, void* destination, uint32_t n, uint32_t* count) {
    if (!file || !count || (n > 0 && !destination))
        return OsBadArgument;
    // A short read (end of file or an error) is a failure; what was read is
    // consumed all the same.
    if (n > 0 && fread(destination, 1, n, file->stream) != n)
        return OsBadArgument;
    *count = n;
    return OsOk;
}

OsStatus OsFileWrite(OsFile* file, const void* source, uint32_t n, uint32_t* count) {
    if (!file || !count || (n > 0 && !source))
        return OsBadArgument;
    if (n > 0 && fwrite(source, 1, n, file->stream) != n)
        return OsBadArgument;
    *count = n;
    return OsOk;
}
