// Replacing a file is whole or not at all, seen from outside the installed
// host: a stock client killed in the middle, the host itself killed in the
// middle and started again, two sessions storing one name at once, and a
// GET that overlaps a PUT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "raw_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Bytes that a process has written so far (its own writes, sockets included).
long long WrittenBy(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

// Descriptors of the process on what lies beneath the folder (the host may
// keep the served folder itself open).
int DescriptorsInto(int pid, const std::string& folder) {
    const std::string beneath = folder + "/";
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.compare(0, beneath.size(), beneath) == 0)
            ++count;
    }
    return count;
}

// Until the host holds nothing open in the folder: every session that wrote
// there has ended. False after 10 s.
bool HostLetsGo(const HostFixture& host) {
    for (int i = 0; i < 1000; ++i) {
        if (DescriptorsInto(host.Pid(), host.root) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The bytes of a response's Body and End of Body headers.
std::string BodyOf(const Bytes& response) {
    std::string body;
    size_t at = 3;
    while (at < response.size()) {
        const uint8_t id = response[at];
        size_t size = id >> 6 == 2 ? 2 : id >> 6 == 3 ? 5 : 0;
        if (size == 0) {
            if (at + 3 > response.size())
                break;
            size = size_t(response[at + 1]) << 8 | response[at + 2];
            if (id == 0x48 || id == 0x49)
                body.append(response.begin() + long(at) + 3, response.begin() + long(at + size));
        }
        if (size == 0)
            break;
        at += size;
    }
    return body;
}

Bytes GetFirst(const std::string& name) {
    return Request(0x83, {ConnectionIdHeader, NameHeader(name)});
}
const Bytes kGetNext = Request(0x83, {ConnectionIdHeader});

// A GET driven one packet at a time.
struct Fetch {
    explicit Fetch(const Peer& through) : peer(through) {}
    // Sends the next GET packet; false once the object has come whole or the
    // GET failed (done, failed).
    bool Step(const Bytes& request) {
        peer.Send(request);
        const Bytes response = peer.Receive();
        bytes += BodyOf(response);
        done = !response.empty() && response[0] == 0xA0;
        failed = response.empty() || (response[0] != 0x90 && !done);
        return !done && !failed;
    }
    void Finish() {
        for (int i = 0; i < 100000 && Step(kGetNext); ++i) {
        }
    }
    const Peer& peer;
    std::string bytes;
    bool done = false;
    bool failed = false;
};

std::string FetchWhole(const Peer& peer, const std::string& name) {
    Fetch fetch(peer);
    if (fetch.Step(GetFirst(name)))
        fetch.Finish();
    return fetch.done ? fetch.bytes : "<failed>";
}

// Sends the packets and expects Continue for each but the last, Success for it.
void PutAll(const Peer& peer, const std::vector<Bytes>& packets) {
    for (size_t i = 0; i < packets.size(); ++i) {
        peer.Send(packets[i]);
        ASSERT_EQ(peer.Receive().at(0), i + 1 < packets.size() ? 0x90 : 0xA0) << "packet " << i;
    }
}

class Replace : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!host.Start(&why))
            GTEST_SKIP() << why;
        target = host.root + "/doc.bin";
        WriteFile(target, oldBytes);
    }
    // A new session that has connected.
    std::unique_ptr<Peer> Session() {
        auto peer = std::make_unique<Peer>(host.port);
        peer->Send(kConnect);
        EXPECT_EQ(peer->Receive(), kConnected);
        return peer;
    }

    HostFixture host;
    std::string target;
    const std::string oldBytes = RandomBytes(50000, 1);
    const std::string newBytes = RandomBytes(60000, 2);
};

// A stock client killed with SIGKILL in the middle of replacing a file: the
// old file stays, and no peer ever sees a temporary or a part of the new one.
TEST_F(Replace, ObexftpKilledDuringReplaceLeavesTheOldFile) {
    if (RunCommand("command -v obexftp").status != 0)
        GTEST_SKIP() << "obexftp is not installed";
    const std::string big = RandomBytes(64 << 20, 5);
    WriteFile(host.work + "/doc.bin", big);
    const std::string listen = "127.0.0.1:" + std::to_string(host.port);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long long before = WrittenBy(host.Pid());
        const pid_t client = fork();
        if (client == 0) {
            if (chdir(host.work.c_str()) != 0)
                _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("obexftp", "obexftp", "-n", listen.c_str(), "-p", "doc.bin", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until the host has written a few MiB of the new content.
        bool midway = false;
        bool exited = false;
        for (int i = 0; i < 20000 && !midway && !exited; ++i) {
            midway = WrittenBy(host.Pid()) - before > (4 << 20);
            exited = waitpid(client, nullptr, WNOHANG) == client;
            if (!midway && !exited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (exited) {
            // Too quick to be caught: it must have stored the file whole.
            ASSERT_TRUE(ReadFile(target) == big) << "a finished PUT left other bytes";
            WriteFile(target, oldBytes);
            continue;
        }
        ASSERT_TRUE(midway) << "the client sent nothing";
        // Held in its middle: peers see the old file and nothing else.
        kill(client, SIGSTOP);
        CommandResult listing = host.Obexftp("-l");
        EXPECT_TRUE(ObexftpSucceeded(listing)) << listing.output;
        EXPECT_NE(listing.output.find("name=\"doc.bin\" size=\"50000\""), std::string::npos) << listing.output;
        EXPECT_EQ(listing.output.find("fvo-partial"), std::string::npos) << listing.output;
        EXPECT_EQ(Entries(host.root), std::set<std::string>{"doc.bin"});
        EXPECT_TRUE(ReadFile(target) == oldBytes) << "the target changed during the PUT";

        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
        ASSERT_TRUE(HostLetsGo(host)) << "the host still holds the temporary";
        EXPECT_TRUE(ReadFile(target) == oldBytes) << "the target changed after the client was killed";
        EXPECT_EQ(Entries(host.root), std::set<std::string>{"doc.bin"});
        return;
    }
    FAIL() << "the transfer was never caught in its middle";
}

// Killed with SIGKILL in the middle of a PUT over an existing file, the host
// leaves the old file; started again, it shows and serves the old file and
// no temporary is left beside it.
TEST_F(Replace, HostKilledDuringPutLeavesTheOldFile) {
    const std::vector<Bytes> packets = PutPackets("doc.bin", newBytes, 16000);
    {
        auto writer = Session();
        for (size_t i = 0; i + 1 < packets.size(); ++i) {
            writer->Send(packets[i]);
            ASSERT_EQ(writer->Receive().at(0), 0x90);
        }
        host.Kill();
    }
    EXPECT_TRUE(ReadFile(target) == oldBytes) << "the target changed";
    std::string why;
    ASSERT_TRUE(host.Start(&why)) << why;
    EXPECT_EQ(Entries(host.root), std::set<std::string>{"doc.bin"});
    auto reader = Session();
    EXPECT_TRUE(FetchWhole(*reader, "doc.bin") == oldBytes);

    // A replace after the restart stores the new file whole.
    auto writer = Session();
    PutAll(*writer, packets);
    EXPECT_TRUE(ReadFile(target) == newBytes);
    EXPECT_EQ(Entries(host.root), std::set<std::string>{"doc.bin"});
}

// Temporaries under a hidden name whose writer was killed (where the file
// system has no unnamed files, or in the instant before the rename) are
// never shown nor reachable; those of the served folder go when the host
// next uses it, those of another folder at the next replace there.
TEST_F(Replace, HiddenTemporariesOfAKilledHostAreNeverSeenAndGo) {
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string hidden = ".fvo-partial-" + std::to_string(gone) + "-0123456789abcdef";
    host.Kill();
    mkdir((host.root + "/Docs").c_str(), 0755);
    WriteFile(host.root + "/" + hidden, "torn");
    WriteFile(host.root + "/Docs/" + hidden, "torn");
    std::string why;
    ASSERT_TRUE(host.Start(&why)) << why;

    CommandResult listing = host.Obexftp("-l");
    EXPECT_TRUE(ObexftpSucceeded(listing)) << listing.output;
    EXPECT_EQ(listing.output.find(".fvo-partial"), std::string::npos) << listing.output;
    EXPECT_EQ(Entries(host.root), (std::set<std::string>{"Docs", "doc.bin"}));

    CommandResult inDocs = host.Obexftp("-c Docs -l");
    EXPECT_TRUE(ObexftpSucceeded(inDocs)) << inDocs.output;
    EXPECT_EQ(inDocs.output.find(".fvo-partial"), std::string::npos) << inDocs.output;
    auto peer = Session();
    EXPECT_EQ(FetchWhole(*peer, "Docs\\" + hidden), "<failed>");
    peer->Send(Request(0x85, {{0x02, 0x00}, ConnectionIdHeader, NameHeader("Docs")}));
    ASSERT_EQ(peer->Receive().at(0), 0xA0);
    EXPECT_EQ(FetchWhole(*peer, hidden), "<failed>");
    PutAll(*peer, PutPackets("new.bin", newBytes, 16000));
    EXPECT_EQ(Entries(host.root + "/Docs"), std::set<std::string>{"new.bin"});
}

// Two sessions storing one name at once: the file is one of the two whole,
// never a mixture, however their packets interleave.
TEST_F(Replace, TwoSessionsStoringOneNameGiveOneWholeFile) {
    const std::string first = RandomBytes(40000, 3);
    const std::string second = RandomBytes(40000, 4);
    const std::vector<Bytes> firstPackets = PutPackets("doc.bin", first, 7000);
    const std::vector<Bytes> secondPackets = PutPackets("doc.bin", second, 7000);
    auto a = Session();
    auto b = Session();

    // Lockstep, the first ending first, then the second ending first: the
    // last to end wins whole.
    for (bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst ? "first ends first" : "second ends first");
        for (size_t i = 0; i + 1 < firstPackets.size(); ++i) {
            a->Send(firstPackets[i]);
            b->Send(secondPackets[i]);
            ASSERT_EQ(a->Receive().at(0), 0x90);
            ASSERT_EQ(b->Receive().at(0), 0x90);
        }
        const Peer& early = firstEndsFirst ? *a : *b;
        const Peer& late = firstEndsFirst ? *b : *a;
        early.Send(firstEndsFirst ? firstPackets.back() : secondPackets.back());
        ASSERT_EQ(early.Receive().at(0), 0xA0);
        EXPECT_TRUE(ReadFile(target) == (firstEndsFirst ? first : second));
        late.Send(firstEndsFirst ? secondPackets.back() : firstPackets.back());
        ASSERT_EQ(late.Receive().at(0), 0xA0);
        EXPECT_TRUE(ReadFile(target) == (firstEndsFirst ? second : first));
        EXPECT_EQ(Entries(host.root), std::set<std::string>{"doc.bin"});
    }

    // At full speed, side by side.
    for (int round = 0; round < 20; ++round) {
        std::thread other([&] { PutAll(*b, secondPackets); });
        PutAll(*a, firstPackets);
        other.join();
        const std::string stored = ReadFile(target);
        ASSERT_TRUE(stored == first || stored == second) << "round " << round << ": a mixture";
        ASSERT_EQ(Entries(host.root), std::set<std::string>{"doc.bin"});
    }
}

// A GET that overlaps a PUT of the same name sends the old file whole,
// whether the PUT began first or the GET did; the GET after it sends the new.
TEST_F(Replace, GetOverlappingPutSendsTheOldFileWhole) {
    const std::vector<Bytes> packets = PutPackets("doc.bin", newBytes, 7000);
    auto writer = Session();
    auto reader = Session();

    // The PUT first: all but its last packet have come when the GET opens
    // the file, and the PUT ends while the GET is in its middle.
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        writer->Send(packets[i]);
        ASSERT_EQ(writer->Receive().at(0), 0x90);
    }
    Fetch during(*reader);
    ASSERT_TRUE(during.Step(GetFirst("doc.bin")));
    ASSERT_TRUE(during.Step(kGetNext));
    writer->Send(packets.back());
    ASSERT_EQ(writer->Receive().at(0), 0xA0);
    during.Finish();
    EXPECT_TRUE(during.done);
    EXPECT_TRUE(during.bytes == oldBytes) << "the GET got " << during.bytes.size() << " other bytes";
    EXPECT_TRUE(FetchWhole(*reader, "doc.bin") == newBytes);

    // The GET first, the whole PUT in its middle.
    Fetch across(*reader);
    ASSERT_TRUE(across.Step(GetFirst("doc.bin")));
    ASSERT_TRUE(across.Step(kGetNext));
    PutAll(*writer, PutPackets("doc.bin", oldBytes, 7000));
    across.Finish();
    EXPECT_TRUE(across.done);
    EXPECT_TRUE(across.bytes == newBytes) << "the GET got " << across.bytes.size() << " other bytes";
}

}  // namespace
