/*
 * Runs an installed fvhost as a child process for a test. Start lays out a temporary tree, forks
 * and execs the host, then polls fvctl until it answers; Fvctl and Obexftp drive it through shell
 * commands. Paths and port are chosen only while base is empty, so a Start after Kill reuses the
 * same folders, port and log, while one after Stop begins afresh.
 */
#include "host_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

// Binding port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed so that the host can bind that port itself.
int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// Makes one shell word: an inner quote closes the string, adds an escaped quote and reopens it, so
// a'b becomes 'a'\''b'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

CommandResult RunCommand(const std::string& command) {
    CommandResult result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, n);
    int status = pclose(pipe);
    // -1 stands for a shell ended by a signal, as well as for a failed popen above.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Judges by the printed text, not the exit status: a "failed" anywhere outweighs any "done".
bool ObexftpSucceeded(const CommandResult& result) {
    return result.output.find("failed") == std::string::npos && result.output.find("done") != std::string::npos;
}

bool HostFixture::Start(std::string* why, int fixedPort) {
    const char* installDir = std::getenv("FV_INSTALL_DIR");
    if (!installDir || access((std::string(installDir) + "/bin/fvhost").c_str(), X_OK) != 0) {
        *why = "FV_INSTALL_DIR does not name an installed tree with bin/fvhost";
        return false;
    }
    install = installDir;
    if (base.empty()) {
        char pattern[] = "/tmp/fv-e2e-XXXXXX";
        base = mkdtemp(pattern);
        // Open to every user's search, as /var/lib is: a host started as root
        // that serves as another user still reaches its state folder.
        chmod(base.c_str(), 0755);
        root = base + "/root";
        state = base + "/state";
        work = base + "/work";
        errors = base + "/fvhost.stderr";
        RunCommand("mkdir -p " + Quote(root) + " " + Quote(state) + " " + Quote(work));
        // A later Start on the same tree ignores fixedPort and keeps this port.
        port = fixedPort ? fixedPort : FreeLoopbackPort();
    }

    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const std::string host = install + "/bin/fvhost";
    std::vector<std::string> arguments = {host, "--root", root, "--state", state, "--transport", "tcp",
                                          "--listen", listen};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // These pointers reach into the strings of arguments, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        // Standard error goes to a file that tests read.
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Appending keeps the log of an earlier start on the same tree.
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
        // JOURNAL_STREAM names standard error's device and inode, so the log file passes for the
        // journal; otherwise an inherited value is removed.
        struct stat status;
        if (journal && fstat(STDERR_FILENO, &status) == 0)
            setenv("JOURNAL_STREAM", (std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)).c_str(), 1);
        else
            unsetenv("JOURNAL_STREAM");
        execv(host.c_str(), argv.data());
        // Skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        const CommandResult status = Fvctl("status");
        // Without awaitRunning, any exit status but 3 ends the wait, such as the 1 of a host that
        // is up but stopped.
        if (status.output.find("running") == 0 || (!awaitRunning && status.status != 3))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "fvhost did not report running: " + Fvctl("status").output + "\nits standard error: " + ReadFile(errors);
    return false;
}

// Waits for the exit, so Stop deletes the tree only after the host is gone; pid -1 makes a
// repeated call harmless.
void HostFixture::End(int signal) {
    if (pid > 0) {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

void HostFixture::Kill() {
    End(SIGKILL);
}

void HostFixture::Stop() {
    End(SIGTERM);
    if (!base.empty()) {
        RunCommand("rm -rf " + Quote(base));
        base.clear();
    }
}

CommandResult HostFixture::Fvctl(const std::string& arguments) const {
    // The arguments stay unquoted, so callers can add pipes and other shell syntax.
    return RunCommand("FVO_STATE_DIR=" + Quote(state) + " " + Quote(install + "/bin/fvctl") + " " + arguments);
}

CommandResult HostFixture::Obexftp(const std::string& arguments) const {
    return RunCommand("cd " + Quote(work) + " && timeout 60 obexftp -n 127.0.0.1:" + std::to_string(port) + " " +
                      arguments);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The same seed gives the same bytes, the low eight bits of each generated number.
std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}
