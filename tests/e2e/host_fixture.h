// Runs the installed fvhost on a temporary served folder and state folder,
// serving OBEX over loopback TCP, for tests that talk to it as peers do.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Output and exit status of a shell command (stdout and stderr together).
struct CommandResult {
    int status;
    std::string output;
};

CommandResult RunCommand(const std::string& command);

// obexftp exits with 255 after a good session too; what it prints tells.
bool ObexftpSucceeded(const CommandResult& result);

class HostFixture {
public:
    // False (with the reason in `why`) when no installed tree is available.
    // Listens on a free loopback port unless one is given. The folders are
    // made at the first start and kept by a restart.
    bool Start(std::string* why, int fixedPort = 0);
    // Ends the host with SIGKILL, as a crash or a power cut would: nothing of
    // it runs after this. The folders stay for the next Start.
    void Kill();
    void Stop();
    int Pid() const { return pid; }  // of the running fvhost; -1 when none
    ~HostFixture() { Stop(); }

    // Runs fvctl of the installed tree against this host.
    CommandResult Fvctl(const std::string& arguments) const;
    // "obexftp -n 127.0.0.1:PORT " followed by the arguments, in the work folder.
    CommandResult Obexftp(const std::string& arguments) const;

    std::string root;    // the served folder
    std::string state;   // registry and control socket
    std::string work;    // a scratch folder for client-side files
    std::string install; // FV_INSTALL_DIR
    int port = 0;
    std::vector<std::string> options;                             // more fvhost options
    std::vector<std::pair<std::string, std::string>> environment;  // and variables for it
    std::string errors;  // the file fvhost's standard error goes to
    // Whether Start waits for the service to run; otherwise only until the
    // host answers fvctl (for a service that cannot listen).
    bool awaitRunning = true;
    // Whether fvhost is told that its standard error is the journal
    // (JOURNAL_STREAM naming the errors file).
    bool journal = false;

private:
    void End(int signal);  // sends it to the host and waits for its end
    std::string base;
    int pid = -1;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::string RandomBytes(size_t count, unsigned seed);
