// Replacing a file whole: OsFileOpen with OpenReplace writes into a
// temporary in the target's folder, OsFileCommit moves it over the target in
// one rename, OsFileClose discards it. Every reader sees the old file or the
// new one, never a part of either, and a PUT that is cut leaves the old file.
//
// The temporary is unnamed (O_TMPFILE) where the file system offers it, so a
// writer that is killed leaves nothing behind; it gets a hidden name only
// for the moment between linking it into the folder and the rename. Where
// the file system has no unnamed files, it is hidden from the start. Either
// way a process killed at the wrong moment can leave a hidden name: before
// a folder gets a new temporary, the hidden names in it whose process no
// longer runs are removed (PartialSweep). That costs one pass over the
// folder's names per replace and needs no state beyond the names themselves.
//
// Call order: OsFileOpen(OpenReplace) -> FileReplaceOpen; writes; then
// OsFileCommit, or OsFileClose -> FileReplaceDiscard.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_stream.h"
#include "os_ops.h"
#include "os_status.h"
#include "served_root.h"

namespace {

constexpr int NameAttempts = 8;  // fresh random names tried when one is taken

// What the target's name holds now, into existing: 1 a regular file (or a
// link to one beneath the root) that may be replaced, 0 nothing, -1 what may
// not be replaced (a folder, a device, a link elsewhere, a file the caller
// may not write).
int TargetLook(const char16_t* path, const ServedParent& parent, struct stat* existing) {
    if (fstatat(parent.folderFd, parent.name, existing, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (S_ISREG(existing->st_mode))
        return faccessat(parent.folderFd, parent.name, W_OK, AT_EACCESS) == 0 ? 1 : -1;
    if (!S_ISLNK(existing->st_mode))
        return -1;
    // A link counts as the file it names, and only beneath the root.
    char relative[ServedPathRoom];
    int fd = RegularFileProbe(path, relative, existing);
    if (fd < 0)
        return -1;
    bool replaceable = faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
    close(fd);
    return replaceable ? 1 : -1;
}

// Opens the temporary in the folder: unnamed where the file system allows,
// else under a fresh hidden name, kept in file->temporary.
int TemporaryOpen(OsFile* file) {
    // An unnamed file gets its name through /proc at the commit; where /proc
    // is missing (a bare chroot) it could not, so it is named from the start.
    int fd = -1;
    errno = EOPNOTSUPP;
    if (access("/proc/self/fd", F_OK) == 0)
        fd = openat(file->folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    for (int attempt = 0; attempt < NameAttempts; attempt++) {
        PartialNameMake(file->temporary);
        fd = openat(file->folderFd, file->temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
        file->temporary[0] = 0;
    return fd;
}

// Gives the unnamed temporary a hidden name in its folder.
OsStatus TemporaryLink(OsFile* file) {
    int fd = fileno(file->stream);
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < NameAttempts; attempt++) {
        PartialNameMake(file->temporary);
        // Through /proc any process may link its own unnamed file.
        if (linkat(AT_FDCWD, self, file->folderFd, file->temporary, AT_SYMLINK_FOLLOW) == 0)
            return OsOk;
        if (errno != EEXIST)
            break;
    }
    OsStatus status = OsStatusFromLastError();
    file->temporary[0] = 0;
    return status;
}

// Moves the flushed temporary over the target and makes the folder's new
// entry durable.
OsStatus TemporaryMove(OsFile* file) {
    if (!file->temporary[0]) {
        OsStatus status = TemporaryLink(file);
        if (status != OsOk)
            return status;
    }
    if (renameat(file->folderFd, file->temporary, file->folderFd, file->target) != 0)
        return OsStatusFromLastError();
    file->temporary[0] = 0;  // it is the target now
    return fsync(file->folderFd) == 0 ? OsOk : OsStatusFromLastError();
}

}  // namespace

int FileReplaceOpen(const char16_t* path, OsFile* file) {
    ServedParent parent;
    // A readable descriptor of the folder: the renames act in it, and fsync
    // needs one that is really open.
    if (ServedParentOpen(path, &parent, O_RDONLY) != OsOk)
        return -1;
    struct stat existing;
    size_t nameLength = strlen(parent.name);
    int found = -1;
    if (nameLength > 0 && nameLength < sizeof file->target)
        found = TargetLook(path, parent, &existing);
    if (found < 0) {
        ServedParentClose(&parent);
        return -1;
    }
    memcpy(file->target, parent.name, nameLength + 1);
    file->folderFd = parent.folderFd;

    PartialSweep(file->folderFd);
    int fd = TemporaryOpen(file);
    if (fd < 0) {
        FileReplaceDiscard(file);
        return -1;
    }
    if (found == 1) {
        // The new file takes the old one's owner (where allowed) and mode,
        // but never its set-user-ID or set-group-ID bits: the content comes
        // from a peer, and a write into the old file would have cleared them.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid())
            (void)!fchown(fd, existing.st_uid, existing.st_gid);
        if (fchmod(fd, existing.st_mode & 01777) != 0) {
            close(fd);
            FileReplaceDiscard(file);
            return -1;
        }
    }
    return fd;
}

void FileReplaceDiscard(OsFile* file) {
    if (file->stream) {
        __fpurge(file->stream);  // nothing more needs to reach the temporary
        fclose(file->stream);
        file->stream = nullptr;
    }
    if (file->temporary[0])
        unlinkat(file->folderFd, file->temporary, 0);
    close(file->folderFd);
    file->folderFd = -1;
}

OsStatus OsFileCommit(OsFile* file) {
    if (!file)
        return OsBadArgument;
    // A write that failed before leaves the temporary incomplete.
    OsStatus status = file->failure;
    if (status == OsOk)
        status = FileStreamFlush(file);
    if (status == OsOk && fsync(fileno(file->stream)) != 0)
        status = OsStatusFromLastError();
    if (file->folderFd < 0) {
        // Not a replace: the file is already where it belongs.
        if (fclose(file->stream) != 0 && status == OsOk)
            status = OsStatusFromLastError();
        free(file);
        return status;
    }
    if (status == OsOk)
        status = TemporaryMove(file);
    FileReplaceDiscard(file);
    free(file);
    return status;
}
