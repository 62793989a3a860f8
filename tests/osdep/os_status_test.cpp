/*
 * Checks the mapping from errno to OsStatus with a table of cases: each value is placed in errno
 * for OsStatusFromLastError, then passed directly to OsStatusFromErrno.
 */
#include "os_status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(StatusFromLastError, MapsErrnoAsTheLayerReportsIt) {
    struct Case {
        int error;
        OsStatus status;
    };
    const Case cases[] = {
        {ENOENT, OsNotFound},       {ENOTDIR, OsNotFound},   {EACCES, OsAccessDenied},
        {EPERM, OsAccessDenied},    {EROFS, OsAccessDenied}, {EISDIR, OsAccessDenied},
        {EXDEV, OsAccessDenied},    {ENOMEM, OsNoMemory},    {EEXIST, OsExists},
        {EINVAL, OsBadArgument},    {EILSEQ, OsBadArgument}, {ENOSPC, OsDiskFull},
        {EDQUOT, OsDiskFull},       {ENOTEMPTY, OsNotEmpty}, {0, OsFailed},
        {ERANGE, OsFailed},         {ENOBUFS, OsFailed},     {EIO, OsFailed},
        {ENAMETOOLONG, OsFailed},   {ELOOP, OsFailed},       {EFBIG, OsFailed},
    };
    for (const Case& c : cases) {
        errno = c.error;
        EXPECT_EQ(OsStatusFromLastError(), c.status) << "errno " << c.error;
        // Holds even for 0, where the table expects OsFailed: an error path that finds errno unset
        // must not report success.
        EXPECT_NE(OsStatusFromErrno(c.error), OsOk);
    }
}

}  // namespace
