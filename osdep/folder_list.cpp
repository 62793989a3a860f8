// OsList: enumerating a folder beneath the served root into DirEntry records.
//
// Call order: OsListOpen; OsListNext until it gives anything but Ok (NotFound
// after the last entry, and on every call after that), each Ok optionally
// followed by OsListEntrySize; one OsListClose.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_text.h"
#include "os_ops.h"
#include "os_status.h"
#include "partial_name.h"
#include "served_root.h"

struct OsList {
    DIR* folder;                    // the open enumeration
    int rootFd;                     // the served root (not ours to close), for following links found in the folder
    char relative[ServedPathRoom];  // the folder's path below the root
    bool entryHasSize;              // the entry last handed out has a size, in entrySize
    uint64_t entrySize;
};

namespace {

constexpr unsigned EntryStatMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
constexpr int64_t SecondsFrom1601To1970 = 11644473600;
constexpr int64_t TicksPerSecond = 10000000;  // file time counts 100 ns

FileTime FileTimeFromStatx(const statx_timestamp& time) {
    uint64_t ticks;
    if (time.tv_sec < -SecondsFrom1601To1970)
        ticks = 0;  // before 1601: the earliest file time
    else if (time.tv_sec > INT64_MAX / TicksPerSecond - SecondsFrom1601To1970 - 1)
        ticks = INT64_MAX;  // beyond what a file time holds: the latest one
    else
        ticks = static_cast<uint64_t>(time.tv_sec + SecondsFrom1601To1970) * TicksPerSecond + time.tv_nsec / 100;
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// A symbolic link is listed as what it points to when that lies beneath the
// served root; otherwise (it leads outside or nowhere) as the link itself.
void LinkTargetStat(const OsList* list, const char* name, struct statx* status) {
    char joined[ServedPathRoom + 256];
    const char* separator = list->relative[0] ? "/" : "";
    size_t length = strlen(list->relative) + strlen(separator) + strlen(name);
    if (length >= sizeof joined)
        return;
    strcpy(joined, list->relative);
    strcat(joined, separator);
    strcat(joined, name);
    int fd = OpenBeneath(list->rootFd, joined, O_PATH, 0);
    if (fd < 0)
        return;
    struct statx target;
    if (statx(fd, "", AT_EMPTY_PATH, EntryStatMask, &target) == 0)
        *status = target;
    close(fd);
}

void EntryFill(const char* name, const struct statx& status, DirEntry* entry) {
    entry->attributes = 0;
    if (S_ISDIR(status.stx_mode))
        entry->attributes |= DirAttrFolder;
    if (!(status.stx_mode & S_IWUSR))
        entry->attributes |= DirAttrReadOnly;  // the owner may not write it
    entry->validFields = DirValidCreated | DirValidAccessed | DirValidModified;
    if (status.stx_size <= UINT32_MAX) {
        entry->validFields |= DirValidSize;
        entry->size = static_cast<uint32_t>(status.stx_size);
    }
    // The birth time where the file system keeps one, else the change time.
    entry->created = FileTimeFromStatx((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime);
    entry->accessed = FileTimeFromStatx(status.stx_atime);
    entry->modified = FileTimeFromStatx(status.stx_mtime);
    Utf16FromUtf8(name, entry->name, sizeof entry->name / sizeof entry->name[0]);
}

// Opens, beneath the served root, the folder that block->relative
// names. On failure nothing stays open and the status is the mapped cause.
OsStatus FolderOpen(OsList* block) {
    block->rootFd = ServedRootFd();
    if (block->rootFd < 0)
        return OsStatusFromLastError();
    // A path that names a file, not a folder, fails with ENOTDIR: NotFound.
    int fd = OpenBeneath(block->rootFd, block->relative, O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
        block->folder = fdopendir(fd);
        if (block->folder)
            return OsOk;
    }
    OsStatus status = OsStatusFromLastError();
    if (fd >= 0)
        close(fd);
    return status;
}

}  // namespace

OsStatus OsListOpen(const char16_t* path, OsList** list) {
    if (!list)
        return OsBadArgument;
    OsList* block = static_cast<OsList*>(calloc(1, sizeof(OsList)));
    if (!block)
        return OsNoMemory;
    OsStatus status = ServedPathConvert(path, block->relative);
    if (status == OsOk)
        status = FolderOpen(block);
    if (status != OsOk) {
        free(block);
        return status;
    }
    *list = block;
    return OsOk;
}

OsStatus OsListNext(OsList* list, DirEntry* entry) {
    if (!list)
        return OsBadArgument;
    list->entryHasSize = false;  // until an entry is handed out
    if (!entry)
        return OsBadArgument;
    for (;;) {
        errno = 0;
        dirent* found = readdir(list->folder);
        if (!found)
            return errno == 0 ? OsNotFound : OsStatusFromLastError();
        if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0)
            continue;
        if (PartialNameIs(found->d_name))
            continue;  // a file still being written is nobody's entry yet
        struct statx status;
        if (statx(dirfd(list->folder), found->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, EntryStatMask,
                  &status) != 0) {
            if (errno == ENOENT)
                continue;  // removed since the folder was read
            return OsStatusFromLastError();
        }
        if (S_ISLNK(status.stx_mode))
            LinkTargetStat(list, found->d_name, &status);
        EntryFill(found->d_name, status, entry);
        list->entryHasSize = !S_ISDIR(status.stx_mode);
        list->entrySize = status.stx_size;
        return OsOk;
    }
}

OsStatus OsListEntrySize(OsList* list, uint64_t* size) {
    if (!list || !size)
        return OsBadArgument;
    if (!list->entryHasSize)
        return OsNotFound;
    *size = list->entrySize;
    return OsOk;
}

OsStatus OsListClose(OsList* list) {
    if (!list)
        return OsOk;
    closedir(list->folder);
    free(list);
    return OsOk;
}
