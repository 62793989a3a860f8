// The server thread: its service record, its start-up failures, the
// security options before each accept, and what an accept that cannot be
// completed leaves behind.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform_fakes.h"
#include "service_entry.h"
#include "service_harness.h"

namespace {

// The advertised record with channel 0 in byte 26.
const Bytes recordTemplate = {
    0x35, 0x4B, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x06, 0x09, 0x00, 0x04, 0x35, 0x11, 0x35,
    0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x00, 0x35, 0x03, 0x19, 0x00, 0x08,
    0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00, 0x09, 0x00,
    0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x06, 0x09, 0x01, 0x00, 0x09, 0x01, 0x00, 0x25, 0x0D,
    'F', 'i', 'l', 'e', ' ', 'T', 'r', 'a', 'n', 's', 'f', 'e', 'r',
};

Bytes RecordRegistered() {
    Bytes record(128);
    uint32_t handle = 0;
    uint32_t length = uint32_t(record.size());
    if (!FvServiceRecordGet(0, &handle, record.data(), &length))
        return {};
    record.resize(length);
    return record;
}

// Connects, and proves that a worker serves the connection.
bool ConnectionServed(ObexPeer* peer) {
    if (!peer->Open())
        return false;
    peer->Send(ConnectPacket());
    return ResponseCode(peer->Receive()) == 0xA0;
}

using Listener = ServiceTest;

TEST_F(Listener, RecordCarriesTheChannelAndGoesAtStop) {
    ASSERT_TRUE(StartAndWait());
    ASSERT_EQ(FvServiceRecordCount(), 1u);
    Bytes expected = recordTemplate;
    expected[26] = uint8_t(ListenPort() & 0xFF);
    EXPECT_TRUE(BytesEqual(expected, RecordRegistered()));

    EXPECT_EQ(Control(CtlStop), 1u);
    EXPECT_EQ(FvServiceRecordCount(), 0u);
    ObexPeer peer;
    EXPECT_FALSE(peer.Open());  // the listening socket is gone too
}

TEST_F(Listener, WithoutConnectivityEventTheServerDoesNotStart) {
    ConnectivityRemove();
    EXPECT_EQ(Control(CtlStart), 1u);
    ASSERT_TRUE(ServerThreadsWaitEnd());
    EXPECT_EQ(ServerThreadsCreated(), 1u);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(FvServiceRecordCount(), 0u);

    // A later start releases the thread that ended on its own and tries again.
    connectivity = FvEventCreate(0, 0, u"system/events/bluetooth/ConnectivityChange");
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(ServerThreadsCreated(), 2u);
    EXPECT_EQ(ServerThreadsMostAlive(), 1u);
}

TEST_F(Listener, ConnectivityChangeChangesNothing) {
    ASSERT_TRUE(StartAndWait());
    const Bytes before = RecordRegistered();
    FvEventSet(connectivity);
    ObexPeer peer;
    EXPECT_TRUE(ConnectionServed(&peer));
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(ServerThreadsCreated(), 1u);
    EXPECT_TRUE(BytesEqual(before, RecordRegistered()));
}

struct SecurityCase {
    const char* name;
    uint32_t authenticated;          // as stored
    uint32_t encrypted;
    std::vector<OptionCall> expected;
};

// Both options are set every time, so that a choice turned off takes effect
// just as one turned on; the rows go up and down in turn.
const SecurityCase securityCases[] = {
    {"nothing asked", 0, 0, {{3, 1, 0}, {3, 2, 0}}},
    {"authentication", 1, 0, {{3, 1, 1}, {3, 2, 0}}},
    {"encryption alone is not asked for", 0, 1, {{3, 1, 0}, {3, 2, 0}}},
    {"both", 1, 1, {{3, 1, 1}, {3, 2, 1}}},
    {"authentication turned off again", 0, 0, {{3, 1, 0}, {3, 2, 0}}},
    {"stored as 2", 2, 2, {{3, 1, 1}, {3, 2, 1}}},
};

void ExpectOptions(const std::vector<OptionCall>& expected, const std::vector<OptionCall>& calls) {
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].level, expected[i].level);
        EXPECT_EQ(calls[i].option, expected[i].option);
        EXPECT_EQ(calls[i].value, expected[i].value);
    }
}

uint32_t ConfigSet(uint32_t enabled, uint32_t encrypt, uint32_t authenticate) {
    const uint32_t fields[3] = {enabled, encrypt, authenticate};
    return FVO_IOControl(1, CtlSetConfig, reinterpret_cast<const uint8_t*>(fields), 12, nullptr, 0, nullptr);
}

// Each accept reads the stored choice afresh, so one running server sees
// every row.
TEST_F(Listener, SecurityOptionsFollowTheStoredChoiceAtEachAccept) {
    ASSERT_TRUE(StartAndWait());
    for (const SecurityCase& row : securityCases) {
        SCOPED_TRACE(row.name);
        RegistryWrite(RegistryValues(1, row.authenticated, row.encrypted));
        FakesReset();
        ObexPeer peer;
        ASSERT_TRUE(ConnectionServed(&peer));
        ExpectOptions(row.expected, OptionCalls());
    }
    EXPECT_EQ(ServerThreadsCreated(), 0u);  // no restart on the way
}

// No peer may reach the listener before the stored choice is on it: the
// options come before the first step after which the socket can listen.
TEST_F(Listener, SecurityIsOnTheSocketBeforeItCanListen) {
    RegistryWrite(RegistryValues(1, 1, 1));
    ASSERT_TRUE(StartAndWait());
    std::vector<OptionCall> steps = ListenerSteps();
    ASSERT_GE(steps.size(), 3u);
    ExpectOptions({{3, 1, 1}, {3, 2, 1}}, {steps[0], steps[1]});
    EXPECT_EQ(steps[2].level, StepName);
}

// CtlSetConfig puts a new choice on the live listener at once, without
// waiting for a connection to be pending; while stopped it touches nothing.
TEST_F(Listener, StoredChoiceReachesTheListenerAtOnce) {
    ASSERT_TRUE(StartAndWait());
    const struct {
        uint32_t encrypt, authenticate;
        std::vector<OptionCall> expected;
    } changes[] = {
        {1, 1, {{3, 1, 1}, {3, 2, 1}}},
        {1, 0, {{3, 1, 0}, {3, 2, 0}}},
        {0, 1, {{3, 1, 1}, {3, 2, 0}}},
    };
    for (const auto& change : changes) {
        FakesReset();
        ASSERT_EQ(ConfigSet(1, change.encrypt, change.authenticate), 1u);
        ExpectOptions(change.expected, OptionCalls());
    }
    EXPECT_EQ(Control(CtlStop), 1u);
    FakesReset();
    ASSERT_EQ(ConfigSet(1, 1, 1), 1u);
    EXPECT_TRUE(OptionCalls().empty());
}

TEST_F(Listener, UnreadableConfigurationClosesThePendingConnection) {
    ASSERT_TRUE(StartAndWait());
    RegistryWrite("", false);
    ObexPeer refused;
    ASSERT_TRUE(refused.Open());
    EXPECT_TRUE(refused.ClosedByServer());

    // The listener still notices connections.
    RegistryWrite(RegistryValues(1, 0, 0));
    ObexPeer served;
    EXPECT_TRUE(ConnectionServed(&served));
}

TEST_F(Listener, WorkerThatCannotStartClosesItsConnection) {
    ASSERT_TRUE(StartAndWait());
    WorkerThreadsFail(true);
    ObexPeer refused;
    ASSERT_TRUE(refused.Open());
    EXPECT_TRUE(refused.ClosedByServer());

    WorkerThreadsFail(false);
    ObexPeer served;
    EXPECT_TRUE(ConnectionServed(&served));
}

// An ended worker's thread is released when another worker ends, without
// waiting for a connection that may never come.
TEST_F(Listener, EndedWorkerIsReleasedWhenAnotherEnds) {
    ASSERT_TRUE(StartAndWait());
    ObexPeer first;
    ObexPeer second;
    ASSERT_TRUE(ConnectionServed(&first));
    ASSERT_TRUE(ConnectionServed(&second));
    const std::vector<intptr_t> workers = WorkerThreads();
    ASSERT_EQ(workers.size(), 2u);

    first.SendDone();
    EXPECT_TRUE(first.ClosedByServer());
    ASSERT_EQ(FvWaitForSingle(workers[0], 10000), 0u);
    EXPECT_FALSE(WorkerThreadReleased(workers[0]));

    // The second worker leaves before it closes its socket.
    second.SendDone();
    EXPECT_TRUE(second.ClosedByServer());
    EXPECT_TRUE(WorkerThreadReleased(workers[0]));
}

// Beyond 64 connections served at once a new one is closed at once, not
// queued; once one ends, the next is served again.
TEST_F(Listener, ConnectionsBeyondTheCapAreClosedAtOnce) {
    ASSERT_TRUE(StartAndWait());
    // Workers of earlier tests may still be on their way out.
    for (int i = 0; i < 1000 && WorkerThreadsLive() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(WorkerThreadsLive(), 0u);
    std::vector<std::unique_ptr<ObexPeer>> served;
    for (int i = 0; i < 64; ++i) {
        served.push_back(std::make_unique<ObexPeer>());
        ASSERT_TRUE(ConnectionServed(served.back().get())) << i;
    }
    for (int i = 0; i < 3; ++i) {
        ObexPeer refused;
        ASSERT_TRUE(refused.Open());
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(refused.ClosedByServer());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));  // not held in a queue
    }
    EXPECT_EQ(WorkerThreadsLive(), 64u);

    served.front()->SendDone();
    EXPECT_TRUE(served.front()->ClosedByServer());
    served.erase(served.begin());
    for (int i = 0; i < 1000 && WorkerThreadsLive() != 63; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ObexPeer next;
    EXPECT_TRUE(ConnectionServed(&next));
    for (auto& peer : served) {
        peer->Send({0x81, 0x00, 0x03});  // every one of the 64 is still served
        EXPECT_EQ(ResponseCode(peer->Receive()), 0xA0);
    }
}

TEST_F(Listener, StopLeavesOpenConnectionsServed) {
    ASSERT_TRUE(StartAndWait());
    ObexPeer first;
    ObexPeer second;
    ASSERT_TRUE(ConnectionServed(&first));
    ASSERT_TRUE(ConnectionServed(&second));

    EXPECT_EQ(FVO_Deinit(0), 1u);
    EXPECT_EQ(FvServiceRecordCount(), 0u);
    EXPECT_EQ(ServerThreadsLive(), 0u);

    first.Send({0x81, 0x00, 0x03});  // DISCONNECT
    EXPECT_EQ(ResponseCode(first.Receive()), 0xA0);
    second.Send(ConnectPacket());
    EXPECT_EQ(ResponseCode(second.Receive()), 0xA0);
}

}  // namespace
