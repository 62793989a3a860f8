// The RFCOMM transport's service registration against a fake local SDP
// server on a Unix socket, and its mapping of the security options.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "byte_check.h"
#include "fvplatform.h"
#include "service_record_fixture.h"
#include "socket_errors.h"
#include "transport.h"
#include "transport_rfcomm.h"

namespace {

// A local SDP server that serves one connection: it reads PDUs until the
// client closes, keeps each request as one recv() delivered it, and answers
// each with the next of its scripted responses, one byte at a time so that
// the client must gather them; past the end of its script it hangs up.
class FakeSdpServer {
public:
    explicit FakeSdpServer(std::vector<std::vector<uint8_t>> responses) : responses_(std::move(responses)) {
        char folder[] = "/tmp/fv-sdp-XXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/sdp";
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", path_.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        thread_ = std::thread([this] { Serve(); });
    }

    ~FakeSdpServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }

    const std::string& Path() const { return path_; }

    // The requests, complete once the client has closed its connection.
    std::vector<std::vector<uint8_t>> Requests() {
        thread_.join();
        thread_ = std::thread([] {});
        return requests_;
    }

private:
    // Takes each request as bluetoothd does: it waits for the header, then
    // reads the PDU with one recv() and takes what has arrived as all of it.
    void Serve() {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        size_t next = 0;
        for (;;) {
            std::vector<uint8_t> request(5 + 0xFFFF);
            if (recv(fd, request.data(), 5, MSG_PEEK | MSG_WAITALL) != 5) {
                break;
            }
            ssize_t got = recv(fd, request.data(), request.size(), 0);
            if (got < 5) {
                break;
            }
            request.resize(static_cast<size_t>(got));
            requests_.push_back(request);
            if (next == responses_.size()) {
                break;  // out of script: hang up without an answer
            }
            std::vector<uint8_t> response = responses_[next++];
            response[1] = request[1];  // the request's transaction id
            response[2] = request[2];
            for (uint8_t byte : response) {
                if (write(fd, &byte, 1) != 1) {
                    break;
                }
            }
        }
        close(fd);
    }

    std::vector<std::vector<uint8_t>> responses_;
    std::vector<std::vector<uint8_t>> requests_;
    std::string folder_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
};

// Responses, their transaction ids filled in by the fake server.
const std::vector<uint8_t> registerAnswer = {0x76, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x05};
const std::vector<uint8_t> removeAnswer = {0x80, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
const std::vector<uint8_t> invalidSyntaxAnswer = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03};

// Requests: register (transaction 1, 78 parameter bytes: flags 0 and the
// record), then remove of handle 0x00010005 (transaction 2).
std::vector<uint8_t> RegisterRequest(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> pdu = {0x75, 0x00, 0x01, 0x00, 0x4E, 0x00};
    pdu.insert(pdu.end(), record.begin(), record.end());
    return pdu;
}
const std::vector<uint8_t> removeRequest = {0x79, 0x00, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x05};

class SdpRegistration : public testing::Test {
protected:
    void SetUp() override { setenv("FVO_TRANSPORT", "rfcomm", 1); }
    void TearDown() override {
        unsetenv("FVO_SDP_SOCKET");
        setenv("FVO_TRANSPORT", "tcp", 1);
    }
};

TEST_F(SdpRegistration, EachRequestArrivesWholeInOneRead) {
    FakeSdpServer server({registerAnswer, removeAnswer});
    setenv("FVO_SDP_SOCKET", server.Path().c_str(), 1);
    std::vector<uint8_t> record = ServiceRecordWithChannel(5);
    uint32_t before = FvServiceRecordCount();

    ServiceBlock registration(record);
    ASSERT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), 0);
    EXPECT_EQ(registration.recordHandle, 0x00010005u);
    EXPECT_EQ(FvServiceRecordCount(), before + 1);

    ServiceBlock deletion({});
    deletion.recordHandle = registration.recordHandle;
    ASSERT_EQ(FvSetService(&deletion.querySet, FvRnrServiceDelete, 0), 0);
    EXPECT_EQ(FvServiceRecordCount(), before);

    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(BytesEqual(requests[0], RegisterRequest(record)));
    EXPECT_TRUE(BytesEqual(requests[1], removeRequest));
}

TEST_F(SdpRegistration, RecordIsListedWithTheServersHandle) {
    FakeSdpServer server({registerAnswer, removeAnswer});
    setenv("FVO_SDP_SOCKET", server.Path().c_str(), 1);
    std::vector<uint8_t> record = ServiceRecordWithChannel(5);
    ServiceBlock registration(record);
    ASSERT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), 0);

    bool listed = false;
    for (uint32_t i = 0; i < FvServiceRecordCount(); i++) {
        uint32_t handle = 0;
        std::vector<uint8_t> bytes(128);
        uint32_t length = static_cast<uint32_t>(bytes.size());
        ASSERT_TRUE(FvServiceRecordGet(i, &handle, bytes.data(), &length));
        bytes.resize(length);
        if (handle == 0x00010005u) {
            EXPECT_TRUE(BytesEqual(bytes, record));
            listed = true;
        }
    }
    EXPECT_TRUE(listed);
    ServiceBlock deletion({});
    deletion.recordHandle = registration.recordHandle;
    EXPECT_EQ(FvSetService(&deletion.querySet, FvRnrServiceDelete, 0), 0);
}

TEST_F(SdpRegistration, RefusedRecordIsNotKept) {
    FakeSdpServer server({invalidSyntaxAnswer});
    setenv("FVO_SDP_SOCKET", server.Path().c_str(), 1);
    uint32_t before = FvServiceRecordCount();
    ServiceBlock registration(ServiceRecordWithChannel(5));
    EXPECT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter);
    EXPECT_EQ(registration.recordHandle, 0u);
    EXPECT_EQ(FvServiceRecordCount(), before);
    EXPECT_EQ(server.Requests().size(), 1u);  // and the connection was closed
}

TEST_F(SdpRegistration, ServerThatHangsUpFailsTheRegistration) {
    FakeSdpServer server({});
    setenv("FVO_SDP_SOCKET", server.Path().c_str(), 1);
    uint32_t before = FvServiceRecordCount();
    ServiceBlock registration(ServiceRecordWithChannel(5));
    EXPECT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaENetDown);
    EXPECT_EQ(FvServiceRecordCount(), before);
}

// Without the socket the record goes over D-Bus; without a bus either, the
// registration fails.
TEST_F(SdpRegistration, MissingServerAndBusFailTheRegistration) {
    setenv("FVO_SDP_SOCKET", "/nonexistent/fv-sdp", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fv-bus", 1);
    uint32_t before = FvServiceRecordCount();
    ServiceBlock registration(ServiceRecordWithChannel(5));
    EXPECT_EQ(FvSetService(&registration.querySet, FvRnrServiceRegister, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaENetDown);
    EXPECT_EQ(FvServiceRecordCount(), before);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

struct SetSockOptCall {
    int calls = 0;
    int fd = -1;
    int level = 0;
    int option = 0;
    std::vector<uint8_t> value;
    int failWith = 0;  // errno to fail with, or 0
};
SetSockOptCall lastCall;

int SetSockOptRecorder(int fd, int level, int option, const void* value, socklen_t length) {
    lastCall.calls++;
    lastCall.fd = fd;
    lastCall.level = level;
    lastCall.option = option;
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    lastCall.value.assign(bytes, bytes + length);
    if (lastCall.failWith != 0) {
        errno = lastCall.failWith;
        return -1;
    }
    return 0;
}

TEST(RfcommSecurity, AuthenticateMapsToTheKernelSecurityLevel) {
    RfcommSetSockOptFn saved = rfcommSetSockOpt;
    rfcommSetSockOpt = SetSockOptRecorder;
    struct Case {
        bool authenticate;
        std::vector<uint8_t> btSecurity;  // level, key size
    } cases[] = {
        {true, {0x03, 0x00}},   // high: a MITM-protected key, encrypted
        {false, {0x01, 0x00}},  // low
    };
    for (const Case& c : cases) {
        lastCall = SetSockOptCall{};
        EXPECT_EQ(RfcommSecuritySet(17, c.authenticate), 0);
        EXPECT_EQ(lastCall.calls, 1);
        EXPECT_EQ(lastCall.fd, 17);
        EXPECT_EQ(lastCall.level, 274);  // SOL_BLUETOOTH
        EXPECT_EQ(lastCall.option, 4);   // BT_SECURITY
        EXPECT_TRUE(BytesEqual(lastCall.value, c.btSecurity));
    }
    lastCall = SetSockOptCall{};
    lastCall.failWith = EPERM;
    EXPECT_EQ(RfcommSecuritySet(17, true), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaEAccess);
    rfcommSetSockOpt = saved;
}

// What the kernel reports as an accepted socket's level, for the check that
// closes connections secured below what the listener asks now.
struct GetSockOptScript {
    int level = 0;  // BT_SECURITY level reported
    int failWith = 0;
    int calls = 0;
};
GetSockOptScript reported;

int GetSockOptScripted(int, int level, int option, void* value, socklen_t* length) {
    reported.calls++;
    if (reported.failWith != 0) {
        errno = reported.failWith;
        return -1;
    }
    if (level != 274 || option != 4 || *length < 2) {
        errno = EINVAL;
        return -1;
    }
    uint8_t security[2] = {static_cast<uint8_t>(reported.level), 0};
    memcpy(value, security, 2);
    *length = 2;
    return 0;
}

TEST(RfcommSecurity, AcceptedSocketMustMeetTheAskedLevel) {
    RfcommGetSockOptFn saved = rfcommGetSockOpt;
    rfcommGetSockOpt = GetSockOptScripted;
    struct Case {
        const char* name;
        bool authenticate;
        int level;
        int failWith;
        bool met;
    } cases[] = {
        {"nothing asked, low", false, 1, 0, true},
        {"nothing asked, high", false, 3, 0, true},
        {"authentication, arrived at low", true, 1, 0, false},
        {"authentication, just works (medium)", true, 2, 0, false},
        {"authentication, high", true, 3, 0, true},
        {"authentication, fips", true, 4, 0, true},
        {"level unreadable", false, 0, EBADF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported = GetSockOptScript{c.level, c.failWith, 0};
        EXPECT_EQ(RfcommSecurityMet(17, c.authenticate), c.met);
        EXPECT_EQ(reported.calls, 1);
    }
    rfcommGetSockOpt = saved;
}

}  // namespace
