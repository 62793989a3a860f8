// Creating and removing folders and deleting files: calls that act on the
// last component of a path inside its holding folder (mkdirat, unlinkat).
//
// The served root is never removed or deleted, and neither is a path whose
// last component is "." or "..", which would name the holding folder or its
// parent (possibly the root) through another name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os_ops.h"
#include "os_status.h"
#include "served_root.h"

namespace {

bool NamesAFolderAbove(const char* name) {
    return name[0] == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// unlinkat of a path's last component inside its holding folder; the root,
// "." and ".." are refused.
OsStatus NameUnlink(const char16_t* path, int flags) {
    ServedParent parent;
    OsStatus status = ServedParentOpen(path, &parent);
    if (status != OsOk)
        return status;
    if (NamesAFolderAbove(parent.name))
        status = OsAccessDenied;
    else if (unlinkat(parent.folderFd, parent.name, flags) != 0)
        // Some file systems say EEXIST for a folder that still has entries.
        status = errno == EEXIST && (flags & AT_REMOVEDIR) ? OsNotEmpty : OsStatusFromLastError();
    ServedParentClose(&parent);
    return status;
}

}  // namespace

OsStatus OsFolderCreate(const char16_t* path) {
    ServedParent parent;
    OsStatus status = ServedParentOpen(path, &parent);
    if (status != OsOk)
        return status;
    if (parent.name[0] == 0) {
        ServedParentClose(&parent);
        return OsExists;  // the root always exists
    }
    status = mkdirat(parent.folderFd, parent.name, 0777) == 0 ? OsOk : OsStatusFromLastError();
    if (status == OsExists) {
        // Exists means "there is such a folder", which callers enter: a file,
        // or a link that leaves the root, of that name is no folder.
        int folder = OpenBeneath(parent.folderFd, parent.name, O_PATH | O_DIRECTORY, 0);
        if (folder < 0)
            status = OsAccessDenied;
        else
            close(folder);
    }
    ServedParentClose(&parent);
    return status;
}

OsStatus OsFolderRemove(const char16_t* path) {
    return NameUnlink(path, AT_REMOVEDIR);
}

OsStatus OsFileDelete(const char16_t* path) {
    // A folder is refused with EISDIR, which maps to AccessDenied: the engine
    // then removes it as a folder. A symbolic link is deleted itself, never
    // what it points to.
    return NameUnlink(path, 0);
}
