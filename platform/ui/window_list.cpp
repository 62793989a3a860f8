// The list of top-level windows by title, shared by the processes of one
// user through a folder in the runtime folder:
//
//   <runtime>/fvwindows/<pid>-<handle>.win   "class\ntitle\n" in UTF-8
//   <runtime>/fvwindows/<pid>.sock           the owner's datagram socket
//
// A foreground request is a datagram "<handle>" to the owner's socket. An
// entry whose owner no longer answers (crashed, or its pid reused by a
// stranger) is stale and removed by whoever finds it. Only the owner
// writes its own entries; the folder is private to the user.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "folder_make.h"
#include "text_utf8.h"
#include "ui_internal.h"

// Publishes this process's top-level windows as small files that other processes can search, and
// carries foreground requests between processes over datagram sockets. WindowListAdd opens the
// socket before it writes an entry, so that whoever finds the entry has an owner to ask.
// FvFindWindow tries the local windows first, then the folder, and turns a foreign match into a
// proxy window; FvSetForegroundWindow on that proxy sends the datagram that the owner takes in
// WindowListReceive. requestSocket is the shared state: while it is -1, adding opens it and
// removing does nothing.
extern char** environ;

namespace {

int requestSocket = -1;
// Stays set when requestSocket is closed: a socket opened again after WindowListReset must not
// register ListCleanup a second time.
bool cleanupRegistered;

std::string ListFolder() {
    std::string folder = ConfigRuntimeDir() + "/fvwindows";
    FolderMake(folder);
    return folder;
}

std::string SocketPath(long pid) {
    return ListFolder() + "/" + std::to_string(pid) + ".sock";
}

std::string EntryPath(long pid, FvWindow handle) {
    return ListFolder() + "/" + std::to_string(pid) + "-" + std::to_string(handle) + ".win";
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
    // The terminating NUL must fit too: with Linux's 108-byte sun_path a path of 107 bytes passes
    // and one of 108 is refused, not cut to a different name.
    if (path.size() >= sizeof(address->sun_path)) {
        return false;
    }
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void ListCleanup() {
    // Entries go before the socket, because WindowListRemove does nothing once requestSocket is
    // -1.
    for (FvWindow top : WindowTopLevels()) {
        WindowListRemove(*WindowGet(top));
    }
    if (requestSocket >= 0) {
        unlink(SocketPath(getpid()).c_str());
        close(requestSocket);
        // Lets SocketOpen start afresh after a reset, and keeps a later run at exit from closing
        // the descriptor twice.
        requestSocket = -1;
    }
}

bool SocketOpen() {
    if (requestSocket >= 0) {
        return true;
    }
    sockaddr_un address;
    std::string path = SocketPath(getpid());
    if (!SocketAddress(path, &address)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    unlink(path.c_str());  // left by an earlier process of the same pid
    // Binding to a path that already exists fails, even when no process holds the old socket, so
    // the unlink has to come first.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    requestSocket = fd;
    if (!cleanupRegistered) {
        cleanupRegistered = true;
        atexit(ListCleanup);
    }
    return true;
}

// Sends a request to the owner; false when nobody listens there.
bool RequestSend(long pid, FvWindow handle) {
    sockaddr_un address;
    if (!SocketAddress(SocketPath(pid), &address)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    std::string text = std::to_string(handle);
    // The sending socket needs no name since no answer is expected. The send fails at once,
    // without waiting, when the path is missing, nobody has the socket bound or the owner's queue
    // is full.
    ssize_t sent = sendto(fd, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                          sizeof(address));
    close(fd);
    return sent == static_cast<ssize_t>(text.size());
}

// Signal 0 only tests that the process exists; EPERM also means it does, but under another user.
// The socket file must be there as well, since a bare pid may by now belong to an unrelated
// program.
bool OwnerAlive(long pid) {
    struct stat info;
    return (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) && stat(SocketPath(pid).c_str(), &info) == 0;
}

// Removing the socket also condemns the owner's other entries: OwnerAlive then fails for each of
// them, and FvFindWindow drops them as it meets them.
void EntryDropStale(long pid, const std::string& entry) {
    unlink(entry.c_str());
    unlink(SocketPath(pid).c_str());
}

bool EntryRead(const std::string& path, std::string* className, std::string* title) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char buffer[1024];
    // One byte is kept for the NUL, so at most 1023 bytes of an entry are used.
    size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[length] = 0;
    char* newline = std::strchr(buffer, '\n');
    if (newline == nullptr) {
        return false;
    }
    *newline = 0;
    // A missing second newline is accepted, and the title is then whatever was read after the
    // first; without the first newline there is no title and the entry is refused.
    char* end = std::strchr(newline + 1, '\n');
    if (end != nullptr) {
        *end = 0;
    }
    *className = buffer;
    *title = newline + 1;
    return true;
}

// Inside tmux the owner's pane is where its window is: select it.
void TmuxSelectOwnPane() {
    const char* pane = getenv("TMUX_PANE");
    if (getenv("TMUX") == nullptr || pane == nullptr || pane[0] == 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // tmux shares this process's terminal, so its input and output are turned away to keep
    // messages off the screen.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char tmux[] = "tmux";
    char selectWindow[] = "select-window";
    char selectPane[] = "select-pane";
    char target[] = "-t";
    char separator[] = ";";
    char* paneId = const_cast<char*>(pane);
    // No shell is involved, so the semicolon reaches tmux as an argument of its own and separates
    // two commands: the window holding the pane is selected first, then the pane in it.
    char* arguments[] = {tmux, selectWindow, target, paneId, separator, selectPane, target, paneId, nullptr};
    pid_t child;
    if (posix_spawnp(&child, "tmux", &actions, nullptr, arguments, environ) == 0) {
        int status;
        // The child is waited for so that it leaves no zombie; a signal that interrupts the wait
        // only restarts it.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Gives the caller a handle valid in this process. The owner's pid and its own handle are kept
// beside it, as FvSetForegroundWindow needs both to address the request.
FvWindow ForeignProxy(long pid, FvWindow handle, const std::u16string& className, const std::u16string& title) {
    Window* proxy = WindowAdd(WindowKind::Foreign, 0);
    proxy->foreignPid = static_cast<int32_t>(pid);
    proxy->foreignHandle = handle;
    proxy->className = className;
    proxy->title = title;
    return proxy->handle;
}

}  // namespace

void WindowListAdd(const Window& top) {
    if (screen.memory || !SocketOpen()) {
        return;  // tests in memory keep their windows to themselves
    }
    std::string className, title;
    if (!TextToUtf8(top.className, &className) || !TextToUtf8(top.title, &title)) {
        return;
    }
    std::string path = EntryPath(getpid(), top.handle);
    // The entry is written under another name and then renamed over the real one, so a reader sees
    // the old entry or the new one but never half of it. FvFindWindow passes over the ".new" name.
    std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "we");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "%s\n%s\n", className.c_str(), title.c_str());
    // Buffered text may fail to reach the disk only at fclose, so its result decides whether the
    // entry is published.
    if (std::fclose(file) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
    }
}

void WindowListRemove(const Window& top) {
    if (requestSocket >= 0) {
        unlink(EntryPath(getpid(), top.handle).c_str());
    }
}

// The result is -1 until WindowListAdd has opened the socket, and again after WindowListReset, so
// a stored copy can go out of date.
int WindowListRequestFd() {
    return requestSocket;
}

// Takes the queued requests one after another until recv has nothing more to give, so one call can
// serve several datagrams.
void WindowListReceive() {
    for (;;) {
        char buffer[32];
        ssize_t length = recv(requestSocket, buffer, sizeof(buffer) - 1, MSG_DONTWAIT);
        if (length <= 0) {
            return;
        }
        buffer[length] = 0;
        FvWindow handle = static_cast<FvWindow>(std::strtoul(buffer, nullptr, 10));
        Window* window = WindowGet(handle);
        // The handle comes from another process and its window may be gone by now. Proxies are
        // excluded because a request concerns the receiver's own windows.
        if (window != nullptr && window->parent == 0 && window->kind != WindowKind::Foreign) {
            ForegroundSet(window->handle);
            TmuxSelectOwnPane();
        }
    }
}

void WindowListReset() {
    ListCleanup();
}

extern "C" {

FvWindow FvFindWindow(const char16_t* className, const char16_t* title) {
    for (FvWindow top : WindowTopLevels()) {
        Window* window = WindowGet(top);
        if ((title == nullptr || window->title == title) && (className == nullptr || window->className == className)) {
            return top;
        }
    }
    if (screen.memory) {
        return 0;
    }
    std::string folder = ListFolder();
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return 0;
    }
    FvWindow found = 0;
    while (found == 0) {
        dirent* entry = readdir(directory);
        if (entry == nullptr) {
            break;
        }
        long pid;
        unsigned long handle;
        char suffix[8];
        // For "812-6.win" this yields 812, 6 and "win". "812.sock" stops at the missing dash, and
        // "812-6.win.new" gives the suffix "win.new", so both are skipped. Entries of this process
        // are skipped because its windows were compared above.
        if (std::sscanf(entry->d_name, "%ld-%lu.%7s", &pid, &handle, suffix) != 3 || std::strcmp(suffix, "win") != 0 ||
            pid == getpid()) {
            continue;
        }
        std::string path = folder + "/" + entry->d_name;
        // Checked before the file is read, so that a dead owner's window is not returned even when
        // its title matches.
        if (!OwnerAlive(pid)) {
            EntryDropStale(pid, path);
            continue;
        }
        std::string entryClass, entryTitle;
        std::u16string wideClass, wideTitle;
        if (!EntryRead(path, &entryClass, &entryTitle) || !TextFromUtf8(entryClass, &wideClass) ||
            !TextFromUtf8(entryTitle, &wideTitle)) {
            continue;
        }
        // A null title or class matches anything, as in the local search; the first match in
        // directory order ends the loop.
        if ((title == nullptr || wideTitle == title) && (className == nullptr || wideClass == className)) {
            found = ForeignProxy(pid, static_cast<FvWindow>(handle), wideClass, wideTitle);
        }
    }
    closedir(directory);
    return found;
}

int FvSetForegroundWindow(FvWindow handle) {
    Window* window = WindowGet(handle & ~1u);  // the lowest bit: owned windows too, as they always come
    if (window == nullptr || window->parent != 0) {
        return 0;
    }
    if (window->kind == WindowKind::Foreign) {
        if (RequestSend(window->foreignPid, window->foreignHandle)) {
            return 1;
        }
        // The proxy itself stays; only the owner's files are removed, so later searches no longer
        // find the entry.
        EntryDropStale(window->foreignPid, EntryPath(window->foreignPid, window->foreignHandle));
        return 0;
    }
    ForegroundSet(window->handle);
    return 1;
}

FvWindow FvGetActiveWindow(void) {
    return ForegroundGet();
}

}  // extern "C"
