// Named mutexes that span processes: a lock file "<name>.lock" in the
// runtime folder, taken with flock for the life of the handle. flock locks
// belong to the open file, so a second handle in the same process finds the
// name taken just as another process does, and a crashed holder frees it.
//
// Only the name-taken part of a mutex is here: its first holder owns it
// until the handle closes; waits on it and a later handover are not served.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "config.h"
#include "folder_make.h"
#include "fvplatform.h"
#include "handles.h"
#include "text_utf8.h"

namespace {

struct MutexObject : HandleObject {
    explicit MutexObject(int f) : HandleObject(HandleKind::Mutex), fd(f) {}
    ~MutexObject() override { close(fd); }  // releases the lock when this handle held it
    const int fd;  // the open lock file
};

// The name as a file name: UTF-8, with '/' and control characters as '_'.
bool LockFileName(const char16_t* name, std::string* file) {
    std::u16string text(name);
    for (char16_t& c : text) {
        if (c < 0x20 || c == u'/')
            c = u'_';
    }
    if (!TextToUtf8(text, file))
        return false;
    *file += ".lock";
    return true;
}

}  // namespace

FvHandle FvMutexCreate(int /*initialOwner*/, const char16_t* name) {
    if (name == nullptr || *name == u'\0') {
        // Unnamed mutexes serve nobody across processes; none is asked for.
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    std::string file;
    if (!LockFileName(name, &file)) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    const std::string folder = ConfigRuntimeDir();
    if (!FolderMake(folder)) {
        FvSetLastError(FvErrorPathNotFound);
        return 0;
    }
    const std::string path = folder + "/" + file;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        FvSetLastError(errno == EACCES || errno == EPERM ? FvErrorAccessDenied : FvErrorPathNotFound);
        return 0;
    }
    int taken = flock(fd, LOCK_EX | LOCK_NB);
    while (taken != 0 && errno == EINTR)
        taken = flock(fd, LOCK_EX | LOCK_NB);
    const bool existed = taken != 0;
    std::shared_ptr<MutexObject> object(new (std::nothrow) MutexObject(fd));
    if (!object) {
        close(fd);
        FvSetLastError(FvErrorNotEnoughMemory);
        return 0;
    }
    const FvHandle handle = HandleAdd(object);
    if (handle == 0) {
        FvSetLastError(FvErrorNotEnoughMemory);
        return 0;
    }
    FvSetLastError(existed ? FvErrorAlreadyExists : FvErrorSuccess);
    return handle;
}
