// The entry points and control codes, with the registry behind them.
#include <cstring>

#include "platform_fakes.h"
#include "service_entry.h"
#include "service_harness.h"

namespace {

// Calls the service's FVO_ entry points and checks the result, the returned count, the last error
// and the stored registry text. Most requests go through FVO_IOControl, and ConfigGet and
// ConfigSet wrap the two that carry configuration. Counts and output buffers are filled with a
// pattern first, so a write where none is allowed shows up. The server runs on a thread of its
// own, so a test that starts it waits for status 1 before it looks at threads, records or replies.
constexpr uint32_t Untouched = 0xA5A5A5A5;  // left in counts and buffers that must not be written

struct ConfigReply {
    uint32_t result;
    uint32_t fields[3];  // enabled, encrypt, authenticate
    uint32_t returned;
};

// Asks for the three 4-byte fields, 12 bytes in all. Result, fields and count are kept apart,
// because a failed call may still have written the fields.
ConfigReply ConfigGet() {
    ConfigReply reply = {0, {Untouched, Untouched, Untouched}, Untouched};
    reply.result = FVO_IOControl(1, CtlGetConfig, nullptr, 0, reinterpret_cast<uint8_t*>(reply.fields), 12,
                                 &reply.returned);
    return reply;
}

// Sends the fields in the order enabled, encrypt, authenticate. A set gives nothing back, so there
// is no output buffer, and the count may be null.
uint32_t ConfigSet(uint32_t enabled, uint32_t encrypt, uint32_t authenticate, uint32_t* returned = nullptr) {
    const uint32_t fields[3] = {enabled, encrypt, authenticate};
    return FVO_IOControl(1, CtlSetConfig, reinterpret_cast<const uint8_t*>(fields), 12, nullptr, 0, returned);
}

using ControlCodes = ServiceTest;

TEST_F(ControlCodes, OpenAndCloseAlwaysSucceed) {
    EXPECT_EQ(FVO_Open(0, 0, 3), 1u);
    EXPECT_EQ(FVO_Close(1), 1u);
}

struct StoredCase {
    const char* name;
    const char* values;     // the value lines of the service's key
    uint32_t expected[3];   // enabled, encrypt, authenticate
};

// The registry lines name Authenticated before Encrypted, while the expected fields have encrypt
// first. In the text row Encrypted is a string, so the middle field reads 0 and the result is 1,
// 0, 1.
const StoredCase storedCases[] = {
    {"all one", "\"Enabled\"=dword:00000001\n\"Authenticated\"=dword:00000001\n\"Encrypted\"=dword:00000001\n",
     {1, 1, 1}},
    {"all zero", "\"Enabled\"=dword:00000000\n\"Authenticated\"=dword:00000000\n\"Encrypted\"=dword:00000000\n",
     {0, 0, 0}},
    {"non-zero reads one", "\"Enabled\"=dword:00000002\n\"Authenticated\"=dword:ffffffff\n\"Encrypted\"=dword:00000100\n",
     {1, 1, 1}},
    {"text value reads zero", "\"Enabled\"=dword:00000001\n\"Authenticated\"=dword:00000001\n\"Encrypted\"=\"1\"\n",
     {1, 0, 1}},
    {"missing values read zero", "\"Enabled\"=dword:00000001\n", {1, 0, 0}},
    {"no values", "", {0, 0, 0}},
};

TEST_F(ControlCodes, GetConfigReadsStoredValuesAsZeroOrOne) {
    for (const StoredCase& row : storedCases) {
        SCOPED_TRACE(row.name);
        // Replaces the values of the row before. The row with missing values relies on this:
        // Authenticated was 1 just earlier and must now read 0.
        RegistryWrite(row.values);
        ConfigReply reply = ConfigGet();
        EXPECT_EQ(reply.result, 1u);
        EXPECT_EQ(reply.returned, 12u);
        EXPECT_EQ(reply.fields[0], row.expected[0]);
        EXPECT_EQ(reply.fields[1], row.expected[1]);
        EXPECT_EQ(reply.fields[2], row.expected[2]);
    }
}

TEST_F(ControlCodes, GetConfigWithoutKeyFailsWithTwelveZeroBytes) {
    // False leaves out the key itself. A key without values is a different case, in which the get
    // succeeds with three zeros.
    RegistryWrite("", false);
    ConfigReply reply = ConfigGet();
    EXPECT_EQ(reply.result, 0u);
    EXPECT_EQ(reply.returned, Untouched);
    // The fields held the pattern before the call, so the zeros were written by the failing get.
    // The count, by contrast, is left alone.
    EXPECT_EQ(reply.fields[0], 0u);
    EXPECT_EQ(reply.fields[1], 0u);
    EXPECT_EQ(reply.fields[2], 0u);
}

TEST_F(ControlCodes, SetConfigStoresValuesUnchanged) {
    uint32_t returned = Untouched;
    EXPECT_EQ(ConfigSet(2, 0, 0, &returned), 1u);
    // A successful set writes a count of 0, unlike start, stop and restart, which do not touch it.
    EXPECT_EQ(returned, 0u);
    const std::string stored = RegistryRead();
    EXPECT_NE(stored.find("\"Enabled\"=dword:00000002"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Authenticated\"=dword:00000000"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Encrypted\"=dword:00000000"), std::string::npos) << stored;

    ConfigReply reply = ConfigGet();
    EXPECT_EQ(reply.result, 1u);
    EXPECT_EQ(reply.returned, 12u);
    // The 2 was stored as given and becomes 1 only when it is read.
    EXPECT_EQ(reply.fields[0], 1u);
    EXPECT_EQ(reply.fields[1], 0u);
    EXPECT_EQ(reply.fields[2], 0u);

    EXPECT_EQ(ConfigSet(0, 7, 1), 1u);
    reply = ConfigGet();
    EXPECT_EQ(reply.fields[0], 0u);
    EXPECT_EQ(reply.fields[1], 1u);
    EXPECT_EQ(reply.fields[2], 1u);
}

TEST_F(ControlCodes, SetConfigWithoutKeyFailsAndCreatesNothing) {
    RegistryWrite("", false);
    uint32_t returned = Untouched;
    EXPECT_EQ(ConfigSet(1, 1, 1, &returned), 0u);
    EXPECT_EQ(returned, Untouched);
    // The key's name must not appear in the registry text: a set may change an existing key but
    // must not create one.
    EXPECT_EQ(RegistryRead().find("fvobexsvc"), std::string::npos) << RegistryRead();
    EXPECT_EQ(ConfigGet().result, 0u);
}

TEST_F(ControlCodes, SetConfigThatCannotBeStoredFails) {
    // Makes the registry's flush fail, so the set must report failure and not claim values that
    // were not stored.
    RegistryFlushFail(true);
    uint32_t returned = Untouched;
    EXPECT_EQ(ConfigSet(0, 1, 1, &returned), 0u);
    EXPECT_EQ(returned, Untouched);
}

// Size and address checks: result 0, nothing written, no last-error value.
struct BufferCase {
    const char* name;
    uint32_t code;
    bool input;             // give an input buffer
    uint32_t inputLength;
    bool output;            // give an output buffer
    uint32_t outputLength;
};

// Lengths must match exactly, 4 for the status and 12 for the configuration, so larger buffers
// such as 8 or 16 are refused too. A null buffer is refused even when its length is right.
const BufferCase bufferCases[] = {
    {"status output 8", CtlStatus, false, 0, true, 8},
    {"status output 3", CtlStatus, false, 0, true, 3},
    {"status output 0", CtlStatus, false, 0, true, 0},
    {"status no output", CtlStatus, false, 0, false, 4},
    {"set input 11", CtlSetConfig, true, 11, false, 0},
    {"set input 13", CtlSetConfig, true, 13, false, 0},
    {"set no input", CtlSetConfig, false, 12, false, 0},
    {"get output 11", CtlGetConfig, false, 0, true, 11},
    {"get output 16", CtlGetConfig, false, 0, true, 16},
    {"get no output", CtlGetConfig, false, 0, false, 12},
};

TEST_F(ControlCodes, WrongBufferSizesFailWithoutWriting) {
    const std::string before = RegistryRead();
    for (const BufferCase& row : bufferCases) {
        SCOPED_TRACE(row.name);
        uint8_t input[16];
        memset(input, 0, sizeof(input));
        uint8_t output[16];
        memset(output, 0xA5, sizeof(output));
        uint32_t returned = Untouched;
        // A marker that must survive: a wrong size leaves the last error as it was, whereas an
        // unknown code sets it.
        FvSetLastError(1234);
        uint32_t result = FVO_IOControl(1, row.code, row.input ? input : nullptr, row.inputLength,
                                        row.output ? output : nullptr, row.outputLength, &returned);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(returned, Untouched);
        EXPECT_EQ(FvGetLastError(), 1234u);
        for (uint8_t byte : output)
            EXPECT_EQ(byte, 0xA5);
    }
    // The refused sets must not have changed the stored values either.
    EXPECT_EQ(RegistryRead(), before);
}

TEST_F(ControlCodes, UnknownCodesSetInvalidParameter) {
    const uint32_t unknown[] = {0x01040010, 0x01040000, 0x01040024, 0x01040FA8, 0x02040004, 0};
    for (uint32_t code : unknown) {
        SCOPED_TRACE(code);
        uint8_t output[12];
        memset(output, 0xA5, sizeof(output));
        uint32_t returned = Untouched;
        FvSetLastError(0);
        // The 12-byte output would do for a configuration get, so the code alone is the reason for
        // the refusal.
        EXPECT_EQ(FVO_IOControl(1, code, nullptr, 0, output, sizeof(output), &returned), 0u);
        EXPECT_EQ(FvGetLastError(), 87u);
        EXPECT_EQ(returned, Untouched);
        EXPECT_EQ(output[0], 0xA5);
    }
}

TEST_F(ControlCodes, StatusWritesFourBytes) {
    uint32_t value = Untouched;
    uint32_t returned = Untouched;
    EXPECT_EQ(FVO_IOControl(1, CtlStatus, nullptr, 0, reinterpret_cast<uint8_t*>(&value), 4, &returned), 1u);
    // The value held the pattern before, so this 0 was written by the call and means that no
    // server is running.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(returned, 4u);
    // The count is optional.
    EXPECT_EQ(FVO_IOControl(1, CtlStatus, nullptr, 0, reinterpret_cast<uint8_t*>(&value), 4, nullptr), 1u);
}

TEST_F(ControlCodes, StartStopAndRestartLeaveTheCountAlone) {
    // Ends with a stop, so that the restart before it leaves no server running.
    const uint32_t codes[] = {CtlStart, CtlStop, CtlRestart, CtlStop};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        uint32_t returned = Untouched;
        EXPECT_EQ(FVO_IOControl(1, code, nullptr, 0, nullptr, 0, &returned), 1u);
        EXPECT_EQ(returned, Untouched);
    }
}

TEST_F(ControlCodes, StartRunsTheServerOnce) {
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(ServerThreadsCreated(), 1u);
    EXPECT_EQ(Control(CtlStart), 1u);  // while running: nothing changes
    EXPECT_EQ(ServerThreadsCreated(), 1u);
    EXPECT_EQ(Status(), 1u);
    // Status and live threads are checked right after this without a wait, so the stop must not
    // return before the server thread has ended.
    EXPECT_EQ(Control(CtlStop), 1u);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(ServerThreadsLive(), 0u);
}

TEST_F(ControlCodes, StartWithEnabledZeroStartsNothing) {
    RegistryWrite(RegistryValues(0, 0, 0));
    // The result is 1 although no server starts. A caller has to ask for the status to learn
    // whether one runs.
    EXPECT_EQ(Control(CtlStart), 1u);
    EXPECT_EQ(ServerThreadsCreated(), 0u);
    EXPECT_EQ(Status(), 0u);
}

TEST_F(ControlCodes, StartWithoutKeyStartsNothing) {
    RegistryWrite("", false);
    // Init also reports success when the key is missing.
    EXPECT_EQ(FVO_Init(0), 1u);
    EXPECT_EQ(ServerThreadsCreated(), 0u);
    EXPECT_EQ(Status(), 0u);
}

TEST_F(ControlCodes, RestartReadsEnabledAfresh) {
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Control(CtlRestart), 1u);
    EXPECT_TRUE(StatusWaitFor(1));
    // The count of created threads only grows: one from the start and one from the restart.
    EXPECT_EQ(ServerThreadsCreated(), 2u);

    RegistryWrite(RegistryValues(0, 0, 0));
    // The restart stops the running server, reads Enabled as 0 and starts no other. Live threads
    // therefore fall to 0 while the created count stays at 2.
    EXPECT_EQ(Control(CtlRestart), 1u);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(ServerThreadsLive(), 0u);
    EXPECT_EQ(ServerThreadsCreated(), 2u);
    EXPECT_EQ(FvServiceRecordCount(), 0u);
}

TEST_F(ControlCodes, InitStartsAndDeinitStops) {
    EXPECT_EQ(FVO_Init(0x1234), 1u);
    EXPECT_TRUE(StatusWaitFor(1));
    // The record is expected as soon as the status is 1, so the server must register it before it
    // reports that it is running.
    EXPECT_EQ(FvServiceRecordCount(), 1u);
    EXPECT_EQ(FVO_Deinit(0x1234), 1u);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(FvServiceRecordCount(), 0u);
}

TEST_F(ControlCodes, SetConfigWhileRunningKeepsServing) {
    ASSERT_TRUE(StartAndWait());
    // Stores Enabled as 0, which the running server does not act on; it counts at the next start
    // or restart.
    EXPECT_EQ(ConfigSet(0, 0, 0), 1u);
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(ServerThreadsCreated(), 1u);
    ObexPeer peer;
    ASSERT_TRUE(peer.Open());
    peer.Send(ConnectPacket());
    // 0xA0 is the OBEX success response, so the server still accepts a new session after the
    // change.
    EXPECT_EQ(ResponseCode(peer.Receive()), 0xA0);
}

}  // namespace
