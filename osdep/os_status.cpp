#include "os_status.h"

#include <cerrno>

OsStatus OsStatusFromErrno(int error) {
    switch (error) {
    case ENOENT:   // no such file or folder
    case ENOTDIR:  // a component of the path, or the folder to list, is no folder
        return OsNotFound;
    case EACCES:
    case EPERM:
    case EROFS:   // read-only file system
    case EISDIR:  // a folder used as a file, as in deleting it as one
    case EXDEV:   // resolution refused: the path would leave the served root
        return OsAccessDenied;
    case ENOMEM:
        return OsNoMemory;
    case EEXIST:
        return OsExists;
    case EINVAL:
    case EILSEQ:  // text that has no UTF-8 form
        return OsBadArgument;
    case ENOSPC:
    case EDQUOT:
        return OsDiskFull;
    case ENOTEMPTY:
        return OsNotEmpty;
    default:
        return OsFailed;
    }
}

OsStatus OsStatusFromLastError() {
    return OsStatusFromErrno(errno);
}
