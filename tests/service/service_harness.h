// What the service tests share: the platform's environment (a temporary
// state folder with registry.reg, a served root, TCP on a free loopback
// port), the registry text, calls of the control codes, a raw OBEX client
// and a byte comparison that prints hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fvplatform.h"

#include "obex_request.h"  // Bytes and the request builders

// The folders and port that the environment names; set before main runs.
const std::string& StateDir();
const std::string& RootDir();
uint16_t ListenPort();
// A loopback port that nothing listens on now.
uint16_t FreePort();

// The three settings as "dword:" lines of the service's key, the usual
// host values beside them.
std::string RegistryValues(uint32_t enabled, uint32_t authenticated, uint32_t encrypted);
// Replaces registry.reg: the service's key with these value lines, or no
// such key at all when keyPresent is false.
void RegistryWrite(const std::string& valueLines, bool keyPresent = true);
std::string RegistryRead();

// FVO_IOControl with no buffers.
uint32_t Control(uint32_t code);
// CtlStatus; 0xFFFFFFFF when the call fails.
uint32_t Status();
// Polls CtlStatus until it reads want; false after 10 s.
bool StatusWaitFor(uint32_t want);
// Polls until no server thread lives; false after 10 s.
bool ServerThreadsWaitEnd();

::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual);

// A blocking TCP client on the service's port. Every receive gives up after
// 10 s so that a broken server fails a test instead of hanging it.
class ObexPeer {
public:
    ObexPeer();
    ~ObexPeer();
    bool Open(uint16_t port = ListenPort());
    void Send(const Bytes& bytes);
    // One response packet as its length field gives it; empty at the end of
    // the stream or after the time-out.
    Bytes Receive();
    // True when the server has closed the connection without sending more.
    bool ClosedByServer();
    void SendDone();  // shuts down the sending half
    void Close();

private:
    bool ReceiveExactly(uint8_t* into, size_t count);
    int fd;
};

// Packets.
Bytes ConnectPacket();               // CONNECT with the folder-browsing Target, max packet 0x2000
Bytes Packet(uint8_t opcode, uint16_t lengthField, size_t totalBytes, uint8_t filler = 0);
uint8_t ResponseCode(const Bytes& response);
// A file's bytes; empty when it cannot be read.
std::string FileRead(const std::string& path);

// The service state every test starts from: registry with Enabled 1 and no
// security, the connectivity event present, fakes reset; stopped afterwards.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    bool StartAndWait();  // CtlStart, then status 1
    void ConnectivityRemove();

    FvHandle connectivity = 0;
};
