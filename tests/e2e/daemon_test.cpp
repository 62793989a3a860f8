// The installed host as an administrator meets it: the log of what peers
// do, a refused command line, a listener or folder that cannot serve and
// what fvctl status says of it, the connections status shows, --help and
// --version of every program, and the move from root to a serving user.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "fv_version.h"
#include "host_fixture.h"
#include "raw_peer.h"
#include "text_lines.h"

namespace {

// A raw peer that has connected and been answered.
void PeerConnect(const Peer& peer) {
    ASSERT_TRUE(peer.connected);
    peer.Send(kConnect);
    ASSERT_EQ(peer.Receive(), kConnected);
}

// The log's lines without their time and level: "connection 1: ...".
std::vector<std::string> ConnectionLines(const std::string& log) {
    std::vector<std::string> lines;
    const std::regex stamped(R"(^\S+ \S+ info: (connection .*)$)");
    for (const std::string& line : TextLines(log)) {
        std::smatch match;
        if (std::regex_match(line, match, stamped))
            lines.push_back(match[1]);
    }
    return lines;
}

// Waits, a bounded time, until the log holds the text.
bool LogWait(const HostFixture& host, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
        if (ReadFile(host.errors).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool HaveObexftp() {
    return RunCommand("command -v obexftp").status == 0;
}

std::string InstallDir() {
    const char* installed = std::getenv("FV_INSTALL_DIR");
    return installed != nullptr ? installed : "";
}

TEST(DaemonLog, AnObexftpSessionAtEachLevel) {
    if (!HaveObexftp())
        GTEST_SKIP() << "obexftp is not installed";
    struct LevelCase {
        const char* level;
        bool told;  // the session's lines are in the log
    };
    for (const LevelCase c : {LevelCase{"info", true}, LevelCase{"notice", false}}) {
        SCOPED_TRACE(c.level);
        HostFixture host;
        host.options = {"--log-level", c.level};
        std::string why;
        if (!host.Start(&why))
            GTEST_SKIP() << why;
        WriteFile(host.root + "/readme.txt", "hello");
        WriteFile(host.work + "/note.txt", "note");
        const CommandResult session = host.Obexftp("-l -p note.txt -g readme.txt -k note.txt");
        ASSERT_TRUE(ObexftpSucceeded(session)) << session.output;
        ASSERT_TRUE(LogWait(host, c.told ? "closed after" : "serving")) << ReadFile(host.errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string log = ReadFile(host.errors);
        const std::vector<std::string> lines = ConnectionLines(log);
        if (!c.told) {
            EXPECT_EQ(log.find("connection"), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(lines.size(), 8u) << log;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(connection (\d+) from tcp 127\.0\.0\.1:\d+ on tcp 127\.0\.0\.1:)" +
                                                          std::to_string(host.port))))
            << lines[0];
        const std::string id = lines[0].substr(11, lines[0].find(' ', 11) - 11);
        const std::vector<std::string> operations = {
            "connect: ok",
            "listing \"/\": ",  // then the document's size
            "put \"/note.txt\": 4 bytes stored",
            "get \"/readme.txt\": 5 bytes sent",
            "delete \"/note.txt\": ok",
            "disconnect: ok",
        };
        for (size_t i = 0; i < operations.size(); ++i)
            EXPECT_EQ(lines[i + 1].compare(0, id.size() + 13 + operations[i].size(),
                                           "connection " + id + ": " + operations[i]),
                      0)
                << lines[i + 1];
        EXPECT_TRUE(std::regex_match(lines[7], std::regex("connection " + id +
                                                          R"( closed after \d+\.\d s: received \d+ bytes, sent \d+ bytes)")))
            << lines[7];
        EXPECT_EQ(log.find("hello"), std::string::npos) << "file content in the log";
    }
}

// Names are the peer's text: control characters reach the log as escapes,
// and a refusal carries its response code and reason.
TEST(DaemonLog, PeerNamesAreEscapedAndRefusalsSayWhy) {
    HostFixture host;
    std::string why;
    if (!host.Start(&why))
        GTEST_SKIP() << why;
    Peer peer(host.port);
    PeerConnect(peer);
    peer.Send(Request(0x83, {ConnectionIdHeader, NameHeader("red\x1b[31m\"x\".txt")}));
    const Bytes refused = peer.Receive();
    ASSERT_EQ(refused.size(), 3u);
    ASSERT_TRUE(LogWait(host, "refused")) << ReadFile(host.errors);
    const std::string log = ReadFile(host.errors);
    char code[8];
    snprintf(code, sizeof(code), "0x%02X ", refused[0]);
    EXPECT_NE(log.find(std::string(R"(get "/red\x1B[31m\"x\".txt" refused: )") + code), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a raw control character in the log";
}

TEST(DaemonLog, TheJournalGetsPriorities) {
    HostFixture host;
    host.journal = true;
    std::string why;
    if (!host.Start(&why))
        GTEST_SKIP() << why;
    Peer peer(host.port);
    PeerConnect(peer);
    ASSERT_TRUE(LogWait(host, "connect: ok")) << ReadFile(host.errors);
    const std::vector<std::string> lines = TextLines(ReadFile(host.errors));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].compare(0, 11, "<5>serving "), 0) << lines[0];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<6>connection 1: connect: ok"), lines.end()) << ReadFile(host.errors);
}

// The service manager hears of readiness and of every change of state over
// its notification socket (here one of the test's own).
TEST(DaemonStart, TellsTheServiceManagerWhenReadyAndOnEachChange) {
    char pattern[] = "/tmp/fv-notify-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/notify";
    const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const timeval wait{10, 0};
    setsockopt(manager, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    auto next = [&]() {
        char message[4096];
        const ssize_t length = recv(manager, message, sizeof(message), 0);
        return length > 0 ? std::string(message, size_t(length)) : std::string();
    };

    HostFixture host;
    host.environment = {{"NOTIFY_SOCKET", path}};
    std::string why;
    if (!host.Start(&why))
        GTEST_SKIP() << why;
    const std::string serving = "STATUS=serving " + host.root + " on tcp 127.0.0.1:" + std::to_string(host.port);
    EXPECT_EQ(next(), serving);  // as the listener opened
    EXPECT_EQ(next(), "READY=1\n" + serving);
    EXPECT_EQ(host.Fvctl("stop").status, 0);
    EXPECT_EQ(next(), "STATUS=stopped");
    EXPECT_EQ(host.Fvctl("start").status, 0);
    EXPECT_EQ(next(), serving);
    host.Stop();
    EXPECT_EQ(next(), "STOPPING=1\nSTATUS=stopping");
    close(manager);
    RunCommand("rm -rf " + folder);
}

// A refused command line starts nothing: no socket, no log, usage on stderr.
TEST(DaemonStart, ABadCommandLineExitsTwoWithUsage) {
    const std::string install = InstallDir();
    if (install.empty())
        GTEST_SKIP() << "FV_INSTALL_DIR is not set";
    char pattern[] = "/tmp/fv-daemon-XXXXXX";
    const std::string state = mkdtemp(pattern);
    const std::vector<std::string> lines = {
        "--bogus",
        "--root",
        "--transport carrier-pigeon",
        "--listen localhost:650",
        "--listen 127.0.0.1:99999",
        "--log-level loud",
        "--max-connections 0",
        "--user no-such-user-of-ferrovan",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const CommandResult result = RunCommand("cd " + state + " && FVO_STATE_DIR=" + state + " timeout 10 " + install +
                                                "/bin/fvhost " + line + " 2>err >out; echo $?");
        EXPECT_EQ(result.output, "2\n");
        const std::string err = ReadFile(state + "/err");
        EXPECT_NE(err.find("usage: fvhost"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(state + "/out"), "");
        struct stat status;
        EXPECT_NE(stat((state + "/fvhost.sock").c_str(), &status), 0) << "a control socket was made";
        EXPECT_NE(stat((state + "/registry.reg").c_str(), &status), 0) << "the registry was touched";
    }
    RunCommand("rm -rf " + state);
}

// The listener or the served folder cannot serve: the host stays up, the
// log says why at error level, and fvctl status says it and exits 1.
TEST(DaemonStart, WhyItCannotServeIsLoggedAndShown) {
    struct StopCase {
        const char* label;
        bool portTaken;
        bool folderMissing;
    };
    for (const StopCase c : {StopCase{"port in use", true, false}, StopCase{"served folder missing", false, true}}) {
        SCOPED_TRACE(c.label);
        HostFixture host;
        host.awaitRunning = false;
        // Taken by a listener of our own on the port the host is given.
        const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(taken, 1), 0);
        getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        if (!c.portTaken)
            close(taken);
        // As root, the user to serve as is named: a missing folder has no owner.
        if (c.folderMissing)
            host.options = {"--root", "/tmp/fv-daemon-no-such-folder"};
        if (c.folderMissing && geteuid() == 0)
            host.options.insert(host.options.end(), {"--user", "nobody"});
        std::string why;
        if (!host.Start(&why, port))
            GTEST_SKIP() << why;
        const std::string expected = c.portTaken ? "cannot listen on tcp 127.0.0.1:" + std::to_string(port) +
                                                       ": address already in use"
                                                 : "the served folder /tmp/fv-daemon-no-such-folder is missing";
        CommandResult status{-1, ""};
        for (int i = 0; i < 200 && status.output.find("stopped: ") != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = host.Fvctl("status");
        }
        EXPECT_EQ(status.status, 1) << status.output;
        EXPECT_EQ(TextLines(status.output).at(0), "stopped: " + expected) << status.output;
        EXPECT_NE(ReadFile(host.errors).find(" error: " + expected + "\n"), std::string::npos) << ReadFile(host.errors);
        if (c.portTaken) {
            // Once the port is free, a restart serves.
            close(taken);
            EXPECT_EQ(host.Fvctl("restart").status, 0);
            for (int i = 0; i < 200 && status.output.find("running") != 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                status = host.Fvctl("status");
            }
            EXPECT_EQ(status.status, 0) << status.output;
            EXPECT_EQ(TextLines(status.output).at(0), "running") << status.output;
        }
    }
}

// A raw client that connected and started a GET: status shows it with its
// address, its transfer and the bytes so far; gone once it closes.
TEST(DaemonStatus, ShowsEachConnectedPeerWithItsBytes) {
    HostFixture host;
    std::string why;
    if (!host.Start(&why))
        GTEST_SKIP() << why;
    WriteFile(host.root + "/big.bin", std::string(100000, 'b'));
    Peer peer(host.port);
    PeerConnect(peer);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(peer.Descriptor(), reinterpret_cast<sockaddr*>(&local), &length);
    const std::string us = "tcp 127.0.0.1:" + std::to_string(ntohs(local.sin_port));

    CommandResult status = host.Fvctl("status");
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find("listening: tcp 127.0.0.1:" + std::to_string(host.port) + "\n"), std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("served folder: " + host.root + "\n"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("connections: 1 (at most 64; refused at that cap: 0)\n"), std::string::npos)
        << status.output;
    EXPECT_TRUE(std::regex_search(status.output, std::regex("  #\\d+ " + us + R"(, \d+ s, received 26 bytes, sent 31 bytes: idle)")))
        << status.output;

    // The GET's first packet, then one data packet: 16k and some of 100000.
    const Bytes get = Request(0x83, {ConnectionIdHeader, NameHeader("big.bin")});
    peer.Send(get);
    ASSERT_EQ(peer.Receive().at(0), 0x90);
    peer.Send(get);
    const Bytes data = peer.Receive();
    ASSERT_EQ(data.at(0), 0x90);
    status = host.Fvctl("status");
    const std::string moved = std::to_string(data.size() - 6);  // less the response and Body headers
    EXPECT_TRUE(std::regex_search(status.output, std::regex("  #\\d+ " + us + R"(, \d+ s, received \d+ bytes, sent \d+ bytes: get "/big\.bin" )" +
                                                            moved + " of 100000 bytes")))
        << status.output;

    peer.Close();
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = host.Fvctl("status").output.find("connections: 0 ") != std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << host.Fvctl("status").output;
}

TEST(DaemonStatus, WatchRedrawsEverySecond) {
    HostFixture host;
    std::string why;
    if (!host.Start(&why))
        GTEST_SKIP() << why;
    // Not a terminal: pictures one after another, no escape codes.
    const CommandResult watched = host.Fvctl("status --watch | head -n 30 & sleep 2.5; kill %1 2>/dev/null; wait");
    const CommandResult once = host.Fvctl("status");
    size_t pictures = 0;
    for (size_t at = watched.output.find(once.output); at != std::string::npos;
         at = watched.output.find(once.output, at + 1))
        ++pictures;
    EXPECT_GE(pictures, 2u) << watched.output;
    EXPECT_EQ(watched.output.find('\x1b'), std::string::npos) << watched.output;
}

// --help and --version of every program: answered on standard output,
// exit 0, and nothing started (no host for the state folder).
TEST(DaemonConventions, EveryProgramAnswersHelpAndVersion) {
    const std::string install = InstallDir();
    if (install.empty())
        GTEST_SKIP() << "FV_INSTALL_DIR is not set";
    char pattern[] = "/tmp/fv-daemon-XXXXXX";
    const std::string state = mkdtemp(pattern);
    for (const char* program : {"fvhost", "fvctl", "fvsettings", "fvstart"}) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + option);
            const CommandResult result =
                RunCommand("FVO_STATE_DIR=" + state + " FVO_ROOT=" + state + " timeout 10 " + install + "/bin/" +
                           program + " " + option + " 2>" + state + "/err");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(ReadFile(state + "/err"), "");
            if (std::string(option) == "--help") {
                EXPECT_EQ(result.output.compare(0, 7 + strlen(program), std::string("usage: ") + program), 0)
                    << result.output;
                EXPECT_NE(result.output.find("Exit codes:"), std::string::npos) << result.output;
            } else {
                // The commit that this build was made from, as its header says.
                EXPECT_EQ(result.output, std::string(program) + ": Ferrovan 1.02 (commit " FV_COMMIT ")\n");
            }
            struct stat status;
            EXPECT_NE(stat((state + "/fvhost.sock").c_str(), &status), 0) << "a host was started";
            EXPECT_NE(stat((state + "/registry.reg").c_str(), &status), 0) << "a host was started";
        }
    }
    RunCommand("rm -rf " + state);
}

// A free loopback port below 1024, which only a privileged process may bind.
int FreePrivilegedPort() {
    for (int port = 900; port < 1000; ++port) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(s);
        if (free)
            return port;
    }
    return 0;
}

std::string ProcStatus(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

// Started as root, the host serves as the served folder's owner or the
// --user given: a peer's file is that user's, root cannot come back, and a
// restart binds the privileged port again.
TEST(DaemonPrivileges, StartedAsRootItServesAsTheUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (!HaveObexftp())
        GTEST_SKIP() << "obexftp is not installed";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct UserCase {
        const char* label;
        bool folderTheUsers;  // else root's, open to all, with --user
    };
    for (const UserCase c : {UserCase{"the folder's owner", true}, UserCase{"--user", false}}) {
        SCOPED_TRACE(c.label);
        const int port = FreePrivilegedPort();
        ASSERT_NE(port, 0);
        HostFixture host;
        std::string why;
        // The fixture makes the folders at the first start; this one serves
        // a folder made beforehand.
        char pattern[] = "/tmp/fv-daemon-root-XXXXXX";
        const std::string served = mkdtemp(pattern);
        if (c.folderTheUsers)
            ASSERT_EQ(chown(served.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        else
            ASSERT_EQ(chmod(served.c_str(), 0777), 0);
        host.options = {"--root", served};
        if (!c.folderTheUsers)
            host.options.insert(host.options.end(), {"--user", "nobody"});
        if (!host.Start(&why, port))
            GTEST_SKIP() << why;
        EXPECT_EQ(ProcStatus(host.Pid(), "Uid"), "\t" + std::to_string(nobody->pw_uid) + "\t" +
                                                     std::to_string(nobody->pw_uid) + "\t" +
                                                     std::to_string(nobody->pw_uid) + "\t" +
                                                     std::to_string(nobody->pw_uid));
        EXPECT_EQ(ProcStatus(host.Pid(), "Groups"), "\t" + std::to_string(nobody->pw_gid) + " ");
        EXPECT_EQ(ProcStatus(host.Pid(), "CapEff"), "\t0000000000000400");  // CAP_NET_BIND_SERVICE alone

        WriteFile(host.work + "/note.txt", "note");
        const CommandResult put = host.Obexftp("-p note.txt");
        ASSERT_TRUE(ObexftpSucceeded(put)) << put.output << ReadFile(host.errors);
        struct stat status;
        ASSERT_EQ(stat((served + "/note.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, nobody->pw_uid);
        ASSERT_EQ(stat(host.state.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, nobody->pw_uid) << "the state folder stays root's";

        // fvctl as root still reaches the host, and a restart listens again.
        EXPECT_EQ(host.Fvctl("restart").status, 0);
        CommandResult listed{-1, ""};
        for (int i = 0; i < 100 && listed.output.find("listening: ") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            listed = host.Fvctl("status");
        }
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_NE(listed.output.find("listening: tcp 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
            << listed.output << ReadFile(host.errors);
        EXPECT_NE(listed.output.find("host user: nobody\n"), std::string::npos) << listed.output;
        host.Stop();
        RunCommand("rm -rf " + served);
    }
}

}  // namespace
