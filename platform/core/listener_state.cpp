/*
 * Keeps the listener's problem, address and serving flag behind one mutex and turns them into a
 * status line. Setting a problem, starting to serve and ending it push that line to the service
 * manager while the mutex is held; beginning an attempt or storing an address pushes nothing. The
 * query calls build or copy their text under the same mutex, so callers get strings of their own.
 * The folder check asks the file system afresh on each call.
 */
#include "listener_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <atomic>
#include <cstring>

#include "config.h"
#include "fvplatform.h"
#include "fvplatform_host.h"

namespace {

pthread_mutex_t stateLock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by stateLock; never destroyed, as a listener may still report
// while the process exits.
std::string& problem = *new std::string();
std::string& address = *new std::string();
bool serving = false;
// Atomic because it is read and written without stateLock; nothing sets it back to false.
std::atomic<bool> folderRequired{false};

// The status text for the service manager; stateLock held.
std::string StatusTextLocked() {
    std::string text = serving ? "serving " + ConfigRoot() + " on " + address : std::string("stopped");
    if (!problem.empty())
        text += ": " + problem;
    return text;
}

// One status line at a time reaches the manager, in the order of the changes.
void StatusNotifyLocked() {
    FvServiceManagerNotify("STATUS=" + StatusTextLocked());
}

}  // namespace

std::string ListenerErrorText(int error) {
    std::string text = strerror(error);
    // The cast keeps tolower defined for bytes above 127, which can be negative as plain char.
    if (!text.empty())
        text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void ListenerAttemptBegin() {
    pthread_mutex_lock(&stateLock);
    problem.clear();
    serving = false;
    pthread_mutex_unlock(&stateLock);
}

bool ListenerServedFolderCheck() {
    if (!folderRequired.load())
        return true;
    const std::string why = FvServedFolderProblem();
    if (why.empty())
        return true;
    // Takes stateLock, which is not recursive, so this function must be entered without it.
    ListenerProblemSet(why);
    return false;
}

void ListenerProblemSet(const std::string& text) {
    FvLog(FvLogError, "%s", text.c_str());
    pthread_mutex_lock(&stateLock);
    // The serving flag stays as it is, so a status can read "serving ... on ...: problem".
    problem = text;
    StatusNotifyLocked();
    pthread_mutex_unlock(&stateLock);
}

void ListenerAdapterCheck() {
    // When the folder cannot be opened the loop is skipped, which counts as no adapter.
    DIR* adapters = opendir("/sys/class/bluetooth");
    bool found = false;
    while (adapters != nullptr && !found) {
        const dirent* entry = readdir(adapters);
        if (entry == nullptr)
            break;
        found = strncmp(entry->d_name, "hci", 3) == 0;
    }
    if (adapters != nullptr)
        closedir(adapters);
    if (!found)
        ListenerProblemSet("no Bluetooth adapter is present (/sys/class/bluetooth lists none); "
                           "peers cannot reach the channel until one is and the service is restarted");
}

void ListenerListening(const std::string& text) {
    pthread_mutex_lock(&stateLock);
    address = text;
    pthread_mutex_unlock(&stateLock);
}

void ListenerServing() {
    pthread_mutex_lock(&stateLock);
    serving = true;
    FvLog(FvLogNotice, "%s", StatusTextLocked().c_str());
    StatusNotifyLocked();
    pthread_mutex_unlock(&stateLock);
}

void ListenerStopped() {
    pthread_mutex_lock(&stateLock);
    // A repeated stop, or one before serving began, logs and sends nothing.
    if (serving) {
        serving = false;
        FvLog(FvLogNotice, "stopped serving %s", address.c_str());
        StatusNotifyLocked();
    }
    pthread_mutex_unlock(&stateLock);
}

std::string FvListenerProblem() {
    pthread_mutex_lock(&stateLock);
    std::string text = problem;
    pthread_mutex_unlock(&stateLock);
    return text;
}

std::string FvListenerAddress() {
    pthread_mutex_lock(&stateLock);
    // The stored address outlives a stop, so the flag decides whether it is reported.
    std::string text = serving ? address : std::string();
    pthread_mutex_unlock(&stateLock);
    return text;
}

std::string FvListenerStatus() {
    pthread_mutex_lock(&stateLock);
    std::string text = StatusTextLocked();
    pthread_mutex_unlock(&stateLock);
    return text;
}

std::string FvServedFolderProblem() {
    const std::string root = ConfigRoot();
    struct stat status;
    if (stat(root.c_str(), &status) != 0)
        return errno == ENOENT ? "the served folder " + root + " is missing"
                               : "the served folder " + root + " cannot be read: " + ListenerErrorText(errno);
    if (!S_ISDIR(status.st_mode))
        return "the served folder " + root + " is not a folder";
    // AT_EACCESS tests the effective user, as opening the folder does; listing needs read
    // permission and entering needs execute.
    if (faccessat(AT_FDCWD, root.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        return "the served folder " + root + " cannot be read: " + ListenerErrorText(errno);
    return std::string();
}

void FvServiceManagerNotify(const std::string& assignments) {
    // The 0 leaves NOTIFY_SOCKET in the environment, so later notifications still find the
    // manager.
    sd_notify(0, assignments.c_str());
}

void FvListenersRequireServedFolder() {
    folderRequired.store(true);
}
