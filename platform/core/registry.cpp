// The registry calls over registry.reg in the state folder.
//
// The store lives in memory, one per process, behind one lock. A key open
// first checks the file: when it changed on disk since we read or saved it
// (device, inode, size, change or modification time differ) it is read again,
// so an administrator's edit counts from the next open.
//
// Every change is saved at once (a value that the file holds already is not
// written again), and a save never writes over an edit made on disk since
// the store was read: it reads the file first and, when the file holds
// anything else than what the store was read from, reads the store from it
// again and makes only the changes not yet saved on top. The document goes
// to a temporary file that is synced and then renamed over the old one, so a
// reader sees the old file or the new one and never a part; lines that no
// change touches (comments among them) are copied as they were. A save that
// fails leaves the change in memory, unsaved: FvRegSetValue reports the
// failure, and FvRegFlushKey tries again and fails for as long as the store
// cannot be written. A change to a key that an edit on disk removed is
// dropped with the key.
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
    timespec changed;
};

// A change made through the calls that no save has stored yet: a key made,
// or a value set.
struct RegistryEdit {
    std::u16string path;
    bool create;
    RegistryValue value;  // for a value set
};

struct Registry {
    std::mutex lock;
    bool loaded = false;
    std::string path;                       // the file the store was read from
    FileStamp stamp = {};                   // of that file when last read or saved
    bool present = false;                   // whether there was a file to read
    RegistryDocument document = RegistryDocumentEmpty();  // the file, the unsaved changes on top
    std::vector<RegistryEdit> pending;      // the unsaved changes, in the order made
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
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// 0, ENOENT (stamp of an absent file) or the errno of the failed stat.
int StampRead(const std::string& path, FileStamp* stamp) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *stamp = {};
        return errno;
    }
    *stamp = FileStamp{true, S_ISREG(status.st_mode), status.st_dev, status.st_ino, status.st_size, status.st_mtim,
                      status.st_ctim};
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

// Makes the unsaved changes on the document, dropping those whose key is
// gone. Lock held.
void EditsApply(Registry& registry) {
    size_t kept = 0;
    for (size_t i = 0; i < registry.pending.size(); ++i) {
        const RegistryEdit& edit = registry.pending[i];
        if (edit.create) {
            RegistryKeyAdd(&registry.document, edit.path);
        } else {
            const size_t key = RegistryKeyFind(registry.document, edit.path);
            if (key == RegistryNone)
                continue;
            RegistryValuePut(&registry.document.keys[key], edit.value);
        }
        if (kept != i)
            registry.pending[kept] = std::move(registry.pending[i]);
        ++kept;
    }
    registry.pending.resize(kept);
}

// Keeps one unsaved change per value, the latest. Lock held.
void EditRecord(Registry& registry, RegistryEdit edit) {
    for (RegistryEdit& old : registry.pending) {
        if (!old.create && !edit.create && RegistryNameEqual(old.path, edit.path) &&
            RegistryNameEqual(old.value.name, edit.value.name)) {
            old = std::move(edit);
            return;
        }
    }
    registry.pending.push_back(std::move(edit));
}

// The store from the file's text (none when the file is missing), with the
// unsaved changes on top. Lock held.
bool DocumentUse(Registry& registry, bool present, const std::string& text) {
    RegistryDocument document = RegistryDocumentEmpty();
    RegistryParseError error{0, ""};
    if (present && !RegistryParse(text, &document, &error)) {
        registry.problem = registry.path + ": line " + std::to_string(error.line) + " " +
                           (error.reason.empty() ? "cannot be read" : error.reason);
        return false;
    }
    registry.document = std::move(document);
    registry.present = present;
    EditsApply(registry);
    return true;
}

// Reads the file again when it is another file or changed on disk: when its
// stamp differs, or with byContent when it holds other text than the store
// was read from (an edit in place within one tick of the clock keeps size and
// times). False when it cannot be used (registry.problem says why). Lock held.
bool StoreRefresh(Registry& registry, bool byContent) {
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
    const bool same = path == registry.path;
    if (registry.loaded && same && !byContent && StampEqual(now, registry.stamp))
        return registry.problem.empty();
    std::string text;
    if (now.present && !FileRead(path, &text)) {
        registry.problem = path + ": " + strerror(errno);
        registry.loaded = false;
        return false;
    }
    if (!same)
        registry.pending.clear();  // changes meant for another file
    registry.loaded = true;
    registry.path = path;
    registry.stamp = now;
    registry.problem.clear();
    if (same && now.present == registry.present && text == registry.document.text)
        return true;
    return DocumentUse(registry, now.present, text);
}

// Whether the file holds just the text the store was read from, so that the
// store's values are the file's. Lock held.
bool FileMatchesStore(const Registry& registry) {
    FileStamp now;
    std::string text;
    return registry.present && registry.problem.empty() && registry.path == RegistryFilePath() &&
           StampRead(registry.path, &now) == 0 && now.regular && FileRead(registry.path, &text) &&
           text == registry.document.text;
}

// The store of a process that has not opened a key yet. Lock held.
void StoreEnsure(Registry& registry) {
    if (!registry.loaded)
        StoreRefresh(registry, false);
}

// Saves the store with its unsaved changes: temporary file, fsync, rename,
// fsync of the folder. The lock serialises saves of this process and the
// temporary name carries the process id, so two processes never share one.
// Lock held.
int32_t StoreSave(Registry& registry) {
    const std::string path = RegistryFilePath();
    if (path != registry.path)
        return FvErrorGenFailure;  // the changes were made to another file's store
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    mode_t mode = 0644;
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        mode = status.st_mode & 07777;

    // The temporary first: while the folder cannot be reached the file
    // seems missing, and reading that would drop every unsaved change.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return ErrorFromErrno(errno);
    if (!StoreRefresh(registry, true) || registry.pending.empty()) {
        // Unusable, or every change went with its key.
        close(fd);
        unlink(temporary.c_str());
        return registry.problem.empty() ? 0 : static_cast<int32_t>(FvErrorGenFailure);
    }
    const std::string text = RegistryFormat(registry.document);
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
    // The store as saved: every line now stands in the file.
    registry.pending.clear();
    return DocumentUse(registry, true, text) ? 0 : static_cast<int32_t>(FvErrorGenFailure);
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

// The key an open handle names, with the store read first. RegistryNone,
// with the error to answer, when the handle is unknown or its key has gone.
// Lock held.
size_t KeyLookup(Registry& registry, FvKey key, std::u16string* path, int32_t* error) {
    StoreEnsure(registry);
    if (!KeyPath(registry, key, path)) {
        *error = FvErrorInvalidHandle;
        return RegistryNone;
    }
    const size_t found = RegistryKeyFind(registry.document, *path);
    if (found == RegistryNone)
        *error = FvErrorFileNotFound;
    return found;
}

// base joined with subKey ("a\b", a leading or trailing '\' allowed);
// false for an empty component, a name the file cannot hold or a path
// beyond the file's limits.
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
    return RegistryPathFits(*path);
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
    if (!StoreRefresh(registry, false))
        return FvErrorGenFailure;
    if (RegistryKeyFind(registry.document, base) == RegistryNone)
        return FvErrorFileNotFound;  // the key we start from went with an edit
    if (created != nullptr)
        *created = 0;
    if (RegistryKeyFind(registry.document, path) == RegistryNone) {
        if (!create)
            return FvErrorFileNotFound;
        RegistryKeyAdd(&registry.document, path);
        EditRecord(registry, RegistryEdit{path, true, RegistryValue{u"", 0, {}, RegistryNone, false}});
        // A failed save is reported by the next FvRegSetValue or FvRegFlushKey.
        StoreSave(registry);
        if (created != nullptr)
            *created = 1;
    }
    *key = KeyHandleAdd(registry, path);
    return 0;
}

}  // namespace

std::string RegistryFilePath() {
    return ConfigStateDir() + "/registry.reg";
}

std::string RegistryFileProblem() {
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    StoreRefresh(registry, false);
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
    const size_t found = KeyLookup(registry, key, &path, &error);
    if (found == RegistryNone)
        return error;
    RegistryValue* value =
        RegistryValueFind(&registry.document.keys[found], name != nullptr ? std::u16string(name) : std::u16string());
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
                        std::vector<uint8_t>(data, data + size), RegistryNone, true};
    if (!RegistryNameValid(value.name, false) || RegistryValueLineSize(value) > RegistryLineMax)
        return FvErrorInvalidParameter;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::u16string path;
    int32_t error = 0;
    const size_t found = KeyLookup(registry, key, &path, &error);
    if (found == RegistryNone)
        return error;
    const RegistryValue* old = RegistryValueFind(&registry.document.keys[found], value.name);
    if (old != nullptr && old->type == value.type && old->data == value.data && registry.pending.empty() &&
        FileMatchesStore(registry))
        return 0;  // the file holds the value already
    RegistryValuePut(&registry.document.keys[found], value);
    EditRecord(registry, RegistryEdit{path, false, std::move(value)});
    error = StoreSave(registry);
    if (error == 0 && RegistryKeyFind(registry.document, path) == RegistryNone)
        return FvErrorFileNotFound;  // an edit on disk removed the key before we saved
    return error;
}

int32_t FvRegEnumKey(FvKey key, uint32_t index, char16_t* name, uint32_t* nameLength) {
    if (name == nullptr || nameLength == nullptr)
        return FvErrorInvalidParameter;
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::u16string path;
    int32_t error = 0;
    const size_t found = KeyLookup(registry, key, &path, &error);
    if (found == RegistryNone)
        return error;
    const RegistryKey& parent = registry.document.keys[found];
    if (index >= parent.children.size())
        return FvErrorNoMoreItems;
    const std::u16string& own = registry.document.keys[parent.children[index]].name;
    if (*nameLength < own.size() + 1) {
        *nameLength = static_cast<uint32_t>(own.size() + 1);
        return FvErrorMoreData;
    }
    memcpy(name, own.c_str(), (own.size() + 1) * sizeof(char16_t));
    *nameLength = static_cast<uint32_t>(own.size());
    return 0;
}

int32_t FvRegFlushKey(FvKey key) {
    Registry& registry = RegistryGet();
    std::lock_guard<std::mutex> hold(registry.lock);
    StoreEnsure(registry);
    std::u16string path;
    if (!KeyPath(registry, key, &path))
        return FvErrorInvalidHandle;
    if (registry.pending.empty())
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
