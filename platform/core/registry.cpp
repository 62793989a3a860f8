// The registry calls over registry.reg in the state folder.
//
// The store lives in memory, one per process, behind one lock. A key open
// first checks the file: when it changed on disk since we read or saved it
// (device, inode, size or modification time differ) it is read again, so an
// administrator's edit counts from the next open. Every change is saved at
// once: the whole document goes to a temporary file that is synced and then
// renamed over the old one, so a reader sees the old file or the new one and
// never a part. A save that fails leaves the change in memory, marked
// unsaved: FvRegSetValue reports the failure, and FvRegFlushKey tries again
// and fails for as long as the store cannot be written.
//
// A file that cannot be read as REGEDIT4 is never written over: no key opens
// and nothing is saved until it reads well again.
#include "registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "config.h"
#include "fd_io.h"
#include "fvplatform.h"
#include "registry_file.h"

namespace {

struct FileStamp {
    bool present;
    bool regular;  // a plain file; anything else is never opened
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
};

struct Registry {
    std::mutex lock;
    bool loaded = false;
    std::string path;                       // the file the store was read from
    FileStamp stamp = {};                   // of that file when last read or saved
    RegistryKeys keys;
    bool unsaved = false;                   // changes that no save has stored yet
    std::string problem;                    // why the file cannot be used; empty when it can
    std::map<FvKey, std::u16string> open;   // open keys and their paths
    FvKey nextKey = 1;
};

// Never destroyed: threads of the service may still use it while the
// process exits.
Registry& RegistryGet() {
    static Registry* registry = new Registry;
    return *registry;
}

bool StampEqual(const FileStamp& a, const FileStamp& b) {
    if (a.present != b.present)
        return false;
    if (!a.present)
        return true;
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// 0, ENOENT (stamp of an absent file) or the errno of the failed stat.
int StampRead(const std::string& path, FileStamp* stamp) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *stamp = {};
        return errno;
    }
    *stamp = FileStamp{true, S_ISREG(status.st_mode), status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    return 0;
}

int32_t ErrorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return FvErrorAccessDenied;
    case ENOENT:
    case ENOTDIR:
        return FvErrorPathNotFound;
    case ENOMEM:
        return FvErrorNotEnoughMemory;
    default:
        return FvErrorGenFailure;
    }
}

bool FileRead(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string result;
    char block[8192];
    for (;;) {
        const ssize_t count = read(fd, block, sizeof(block));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            close(fd);
            return false;
        }
        if (count == 0)
            break;
        result.append(block, static_cast<size_t>(count));
    }
    close(fd);
    *text = std::move(result);
    return true;
}

// Reads the file again when it is another file or changed on disk. False
// when it cannot be used (registry.problem says why). Lock held.
bool StoreRefresh(Registry& registry) {
    const std::string path = RegistryFilePath();
    FileStamp now;
    const int error = StampRead(path, &now);
    if (error != 0 && error != ENOENT) {
        registry.problem = path + ": " + strerror(error);
        // Read again once stat works: the file may be the one we had.
        registry.loaded = false;
        return false;
    }
    if (now.present && !now.regular) {
        // Opening a FIFO would wait for a writer, and for ever.
        registry.problem = path + ": not a regular file";
        registry.loaded = false;
        return false;
    }
    if (registry.loaded && path == registry.path && StampEqual(now, registry.stamp))
        return registry.problem.empty();
    registry.loaded = true;
    registry.path = path;
    registry.stamp = now;
    registry.problem.clear();
    if (!now.present) {
        registry.keys = RegistryKeys{RegistryKey{u"", {}}};
        registry.unsaved = false;
        return true;
    }
    std::string text;
    if (!FileRead(path, &text)) {
        registry.problem = path + ": " + strerror(errno);
        return false;
    }
    int line = 0;
    if (!RegistryParse(text, &registry.keys, &line)) {
        registry.problem = path + ": line " + std::to_string(line) + " cannot be read";
        return false;
    }
    registry.unsaved = false;
    return true;
}

// The store of a process that has not opened a key yet. Lock held.
void StoreEnsure(Registry& registry) {
    if (!registry.loaded)
        StoreRefresh(registry);
}

// Saves the whole store: temporary file, fsync, rename, fsync of the
// folder. The lock serialises saves of this process and the temporary name
// carries the process id, so two processes never share one. Lock held.
int32_t StoreSave(Registry& registry) {
    registry.unsaved = true;
    if (!registry.problem.empty())
        return FvErrorGenFailure;
    const std::string& path = registry.path;
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    mode_t mode = 0644;
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        mode = status.st_mode & 07777;

    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return ErrorFromErrno(errno);
    const std::string text = RegistryFormat(registry.keys);
    int error = 0;
    errno = 0;
    if (!FileWriteAll(fd, text.data(), text.size()) || fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return ErrorFromErrno(error);
    }
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    StampRead(path, &registry.stamp);
    registry.unsaved = false;
    return 0;
}

// The path of an open key (the root is ""). Lock held.
bool KeyPath(Registry& registry, FvKey key, std::u16string* path) {
    if (key == FvKeyLocalMachine) {
        path->clear();
        return true;
    }
    auto found = registry.open.find(key);
    if (found == registry.open.end())
        return false;
    *path = found->second;
    return true;
}

// The key an open handle names, with the store read first. None, with the
// error to answer, when the handle is unknown or its key has gone. Lock held.
RegistryKey* KeyLookup(Registry& registry, FvKey key, std::u16string* path, int32_t* error) {
    StoreEnsure(registry);
    if (!KeyPath(registry, key, path)) {
        *error = FvErrorInvalidHandle;
        return nullptr;
    }
    RegistryKey* found = RegistryKeyFind(&registry.keys, *path);
    if (found == nullptr)
        *error = FvErrorFileNotFound;
    return found;
}

// base joined with subKey ("a\b", a leading or trailing '\' allowed);
// false for an empty component or a name the file cannot hold.
bool PathJoin(const std::u16string& base, const char16_t* subKey, std::u16string* path) {
    std::u16string rest = subKey != nullptr ? std::u16string(subKey) : std::u16string();
    if (!rest.empty() && rest.front() == u'\\')
        rest.erase(0, 1);
    if (!rest.empty() && rest.back() == u'\\')
        rest.pop_back();
    if (rest.empty()) {
        *path = base;
        return true;
    }
    if (rest.front() == u'\\' || rest.find(u"\\\\") != std::u16string::npos || !RegistryNameValid(rest, true))
        return false;
    *path = base.empty() ? rest : base + u"\\" + rest;
    return true;
}

FvKey KeyHandleAdd(Registry& registry, const std::u16string& path) {
    const FvKey key = registry.nextKey++;
    registry.open[key] = path;
    return key;
}

// Opens (and with create, makes) the key; the shared part of both calls.
int32_t KeyOpen(FvKey root, const char16_t* subKey, FvKey* key, bool create, int* created) {
    if (key == nullptr)
        return FvErrorInvalidParameter;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::u16string base;
    if (!KeyPath(registry, root, &base))
        return FvErrorInvalidHandle;
    std::u16string path;
    if (!PathJoin(base, subKey, &path))
        return FvErrorInvalidParameter;
    if (!StoreRefresh(registry))
        return FvErrorGenFailure;
    if (RegistryKeyFind(&registry.keys, base) == nullptr)
        return FvErrorFileNotFound;  // the key we start from went with an edit
    RegistryKey* found = RegistryKeyFind(&registry.keys, path);
    if (created != nullptr)
        *created = 0;
    if (found == nullptr) {
        if (!create)
            return FvErrorFileNotFound;
        found = RegistryKeyAdd(&registry.keys, path);
        // A failed save is reported by the next FvRegSetValue or FvRegFlushKey.
        StoreSave(registry);
        if (created != nullptr)
            *created = 1;
    }
    *key = KeyHandleAdd(registry, found->path);
    return 0;
}

}  // namespace

std::string RegistryFilePath() {
    return ConfigStateDir() + "/registry.reg";
}

std::string RegistryFileProblem() {
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    StoreRefresh(registry);
    return registry.problem;
}

int32_t FvRegOpenKey(FvKey root, const char16_t* subKey, FvKey* key) {
    return KeyOpen(root, subKey, key, false, nullptr);
}

int32_t FvRegCreateKey(FvKey root, const char16_t* subKey, FvKey* key, int* created) {
    return KeyOpen(root, subKey, key, true, created);
}

int32_t FvRegQueryValue(FvKey key, const char16_t* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    if (data != nullptr && size == nullptr)
        return FvErrorInvalidParameter;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::u16string path;
    int32_t error = 0;
    RegistryKey* found = KeyLookup(registry, key, &path, &error);
    if (found == nullptr)
        return error;
    RegistryValue* value = RegistryValueFind(found, name != nullptr ? std::u16string(name) : std::u16string());
    if (value == nullptr)
        return FvErrorFileNotFound;
    const uint32_t needed = static_cast<uint32_t>(value->data.size());
    if (type != nullptr)
        *type = value->type;
    if (data != nullptr && *size < needed) {
        *size = needed;
        return FvErrorMoreData;
    }
    if (data != nullptr && needed > 0)
        memcpy(data, value->data.data(), needed);
    if (size != nullptr)
        *size = needed;
    return 0;
}

int32_t FvRegSetValue(FvKey key, const char16_t* name, uint32_t type, const uint8_t* data, uint32_t size) {
    if (data == nullptr && size > 0)
        return FvErrorInvalidParameter;
    RegistryValue value{name != nullptr ? std::u16string(name) : std::u16string(), type,
                        std::vector<uint8_t>(data, data + size)};
    if (!RegistryNameValid(value.name, false))
        return FvErrorInvalidParameter;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::u16string path;
    int32_t error = 0;
    RegistryKey* found = KeyLookup(registry, key, &path, &error);
    if (found == nullptr)
        return error;
    RegistryValue* old = RegistryValueFind(found, value.name);
    if (old != nullptr && old->type == value.type && old->data == value.data && !registry.unsaved)
        return 0;  // nothing to store
    RegistryValuePut(found, std::move(value));
    return StoreSave(registry);
}

int32_t FvRegEnumKey(FvKey key, uint32_t index, char16_t* name, uint32_t* nameLength) {
    if (name == nullptr || nameLength == nullptr)
        return FvErrorInvalidParameter;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::u16string path;
    int32_t error = 0;
    if (KeyLookup(registry, key, &path, &error) == nullptr)
        return error;
    const size_t prefix = path.empty() ? 0 : path.size() + 1;
    uint32_t seen = 0;
    for (const RegistryKey& child : registry.keys) {
        if (child.path.size() <= prefix || child.path.find(u'\\', prefix) != std::u16string::npos)
            continue;
        if (prefix > 0 && (child.path[path.size()] != u'\\' || !RegistryNameEqual(child.path.substr(0, path.size()), path)))
            continue;
        if (seen++ != index)
            continue;
        const std::u16string own = child.path.substr(prefix);
        if (*nameLength < own.size() + 1) {
            *nameLength = static_cast<uint32_t>(own.size() + 1);
            return FvErrorMoreData;
        }
        memcpy(name, own.c_str(), (own.size() + 1) * sizeof(char16_t));
        *nameLength = static_cast<uint32_t>(own.size());
        return 0;
    }
    return FvErrorNoMoreItems;
}

int32_t FvRegFlushKey(FvKey key) {
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    StoreEnsure(registry);
    std::u16string path;
    if (!KeyPath(registry, key, &path))
        return FvErrorInvalidHandle;
    if (!registry.unsaved)
        return 0;
    return StoreSave(registry);
}

int32_t FvRegCloseKey(FvKey key) {
    if (key == FvKeyLocalMachine)
        return 0;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (registry.open.erase(key) == 0)
        return FvErrorInvalidHandle;
    return 0;
}
