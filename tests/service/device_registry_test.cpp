// The service's configuration in the registry, through the real device
// path: what a stored registry.reg reads as, what CtlSetConfig stores, the
// key gone from under a loaded service, and the size checks and unknown
// codes of FVO_IOControl, seen by fvctl and by the device client.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "service_entry.h"

namespace {

// Two lowercase digits per byte, so 0x0A gives "0a"; fvctl's output is compared with this text
// without changing case, and the padding in BufferSizesAndUnknownCodes counts on two digits as
// well. A size of 0 gives an empty string and never reads data, which lets the caller pass the
// pointer of an empty vector.
std::string Hex(const uint8_t* data, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof(pair), "%02x", data[i]);
        text += pair;
    }
    return text;
}

// A ServiceConfig as its 12 bytes: enabled, encrypt, authenticate.
std::string ConfigHex(const uint32_t (&fields)[3]) {
    // The fields are copied in the machine's own byte order. On a little-endian machine {1, 0, 0}
    // becomes 010000000000000000000000, the form that the literal strings in these tests assume.
    uint8_t bytes[12];
    memcpy(bytes, fields, sizeof(bytes));
    return Hex(bytes, sizeof(bytes));
}

// The order is enabled, encrypt, authenticate, as in the array. The registry texts below list
// Authenticated before Encrypted, so a new row must swap the last two.
std::string ConfigLine(const uint32_t (&fields)[3]) {
    return "enabled=" + std::to_string(fields[0]) + " encrypt=" + std::to_string(fields[1]) +
           " authenticate=" + std::to_string(fields[2]);
}

// The value is padded to eight lowercase digits as registry.reg holds it: "Enabled" and 2 give
// "Enabled"=dword:00000002. The longest name used here, Authenticated, makes 30 characters, well
// within the buffer; a much longer one would be cut off by snprintf.
std::string DwordLine(const char* name, uint32_t value) {
    char line[64];
    snprintf(line, sizeof(line), "\"%s\"=dword:%08x", name, value);
    return line;
}

// Each test gets a fresh fixture object and so its own host, state folder and port. A test may
// therefore leave the registry changed or the service stopped.
class DeviceRegistry : public RunningDeviceHost {};

// In the row "Encrypted as text" the second value line is Authenticated, yet the result is {1, 0,
// 1}: the middle field is encrypt, and it is the one that reads as 0.
struct StoredCase {
    const char* name;
    const char* values;    // value lines of the service's key
    uint32_t read[3];      // enabled, encrypt, authenticate as CtlGetConfig gives them
};

// Every row is read in three ways: fvctl's text, fvctl's raw bytes and the device client. A value
// that is missing, of another type or of the wrong length reads as 0 and does not make the call
// fail; hex(4) with 8 bytes gives 0, with 4 bytes it gives 1.
TEST_F(DeviceRegistry, StoredValuesReadAsZeroOrOne) {
    const StoredCase cases[] = {
        {"all set", "\"Enabled\"=dword:00000001\n\"Authenticated\"=dword:00000001\n\"Encrypted\"=dword:00000001\n",
         {1, 1, 1}},
        {"all zero", "\"Enabled\"=dword:00000000\n\"Authenticated\"=dword:00000000\n\"Encrypted\"=dword:00000000\n",
         {0, 0, 0}},
        {"non-zero reads as 1",
         "\"Enabled\"=dword:00000002\n\"Authenticated\"=dword:ffffffff\n\"Encrypted\"=dword:80000000\n", {1, 1, 1}},
        {"Encrypted as text", "\"Enabled\"=dword:00000001\n\"Authenticated\"=dword:00000001\n\"Encrypted\"=\"1\"\n",
         {1, 0, 1}},
        {"Enabled as text", "\"Enabled\"=\"1\"\n\"Authenticated\"=dword:00000000\n\"Encrypted\"=dword:00000001\n",
         {0, 1, 0}},
        {"binary and 64-bit values",
         "\"Enabled\"=hex:01,00,00,00\n\"Authenticated\"=hex(b):01,00,00,00,00,00,00,00\n"
         "\"Encrypted\"=dword:00000001\n",
         {0, 1, 0}},
        {"type 4 given as hex, too long for 4 bytes",
         "\"Enabled\"=hex(4):01,00,00,00,00,00,00,00\n\"Authenticated\"=hex(4):01,00,00,00\n", {0, 0, 1}},
        {"Authenticated and Encrypted missing", "\"Enabled\"=dword:00000001\n", {1, 0, 0}},
        {"no values at all", "", {0, 0, 0}},
    };
    // Only the device client needs this, since Fvctl puts the state folder on its own command
    // line. It is declared before the handle and lasts until after the handle is closed.
    DeviceStateScope scope(state);
    // One handle serves all rows while the registry changes beneath it, so a configuration
    // remembered from the time of opening would fail from the second row on.
    const FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    ASSERT_NE(device, FvInvalidHandle);
    for (const StoredCase& row : cases) {
        SCOPED_TRACE(row.name);
        // An ASSERT inside RegistryStore leaves only that helper. Without this wrapper the row
        // would go on and be judged against the previous row's registry.
        ASSERT_NO_FATAL_FAILURE(RegistryStore(row.values));
        EXPECT_EQ(Fvctl("config").output, ConfigLine(row.read));
        // The raw bytes show that the service itself turns non-zero values into 1, not fvctl's
        // printing: Enabled=2, Authenticated=ffffffff and Encrypted=80000000 must come out as
        // 010000000100000001000000.
        EXPECT_EQ(Fvctl("ioctl 0x01040FA4 --out 12").output,
                  "result=1 lasterror=0 returned=12 out=" + ConfigHex(row.read));

        // The fillers 9 and 77 are not expected results, so a call that reports success without
        // writing its buffer or its count is noticed.
        uint32_t fields[3] = {9, 9, 9};
        uint32_t returned = 77;
        EXPECT_NE(FvDeviceIoControl(device, CtlGetConfig, nullptr, 0, fields, 12, &returned, nullptr), 0);
        EXPECT_EQ(returned, 12u);
        EXPECT_EQ(ConfigHex(fields), ConfigHex(row.read));
    }
    FvCloseHandle(device);
}

// The two arrays differ where a value is neither 0 nor 1: {0, 7, 0xFFFFFFFF} goes to the file as
// it is and reads back as {0, 1, 1}.
struct SetCase {
    uint32_t given[3];  // enabled, encrypt, authenticate as sent
    uint32_t read[3];   // as read back
};

// Stored unchanged as type 4, over a text value and a missing one, while the
// server goes on running.
TEST_F(DeviceRegistry, SetConfigStoresFieldsUnchanged) {
    const SetCase cases[] = {
        {{2, 0, 0}, {1, 0, 0}},
        {{0, 7, 0xFFFFFFFF}, {0, 1, 1}},
        {{1, 1, 0}, {1, 1, 0}},
    };
    DeviceStateScope scope(state);
    const FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    ASSERT_NE(device, FvInvalidHandle);
    for (const SetCase& row : cases) {
        SCOPED_TRACE(ConfigLine(row.given));
        // Each row starts again from Encrypted as text and no Authenticated. Otherwise the dword
        // lines left by the row before would hide a failure to replace the type or to create the
        // value.
        ASSERT_NO_FATAL_FAILURE(RegistryStore("\"Enabled\"=dword:00000001\n\"Encrypted\"=\"1\"\n"));
        uint32_t returned = 77;
        EXPECT_NE(FvDeviceIoControl(device, CtlSetConfig, row.given, 12, nullptr, 0, &returned, nullptr), 0);
        EXPECT_EQ(returned, 0u);
        // The file is read right after the call returns, with no wait, so the new values must be
        // on disk by then.
        const std::string stored = RegistryOnDisk();
        EXPECT_NE(stored.find(DwordLine("Enabled", row.given[0])), std::string::npos) << stored;
        EXPECT_NE(stored.find(DwordLine("Encrypted", row.given[1])), std::string::npos) << stored;
        EXPECT_NE(stored.find(DwordLine("Authenticated", row.given[2])), std::string::npos) << stored;

        uint32_t fields[3] = {9, 9, 9};
        // The set call has just left 0 here; the filler is put back so that the 12 below must come
        // from the get call.
        returned = 77;
        EXPECT_NE(FvDeviceIoControl(device, CtlGetConfig, nullptr, 0, fields, 12, &returned, nullptr), 0);
        EXPECT_EQ(returned, 12u);
        EXPECT_EQ(ConfigHex(fields), ConfigHex(row.read));
        EXPECT_EQ(Fvctl("config").output, ConfigLine(row.read));
    }
    FvCloseHandle(device);

    ASSERT_NO_FATAL_FAILURE(RegistryStore(DeviceValuesUsual()));
    // The same store through fvctl: 24 hex digits are 12 bytes, the fields 2, 0, 0. The file must
    // then hold the 2, while config reports enabled=1.
    EXPECT_EQ(Fvctl("ioctl 0x01040FA0 --in 020000000000000000000000").output,
              "result=1 lasterror=0 returned=0 out=");
    EXPECT_NE(RegistryOnDisk().find(DwordLine("Enabled", 2)), std::string::npos) << RegistryOnDisk();
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=0 authenticate=0");
    // Only two fields are named; authenticate must keep its stored 0. The command prints the
    // configuration that results, so one call checks both the change and the field left alone.
    EXPECT_EQ(Fvctl("config enabled=0 encrypt=1").output, "enabled=0 encrypt=1 authenticate=0");

    // Stored settings change nothing until the next start.
    EXPECT_EQ(FvctlStatus(), "running");
    const std::string records = Fvctl("records").output;
    // Fvctl strips trailing newlines, so no newline means at most one record. The search that
    // follows rules out empty output, which leaves exactly one line holding a record.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 0) << records;
    EXPECT_NE(records.find("354b"), std::string::npos) << records;
}

// The key removed from under the loaded service: reads give 12 zero bytes
// and fail, writes fail and create nothing, starts start nothing.
TEST_F(DeviceRegistry, MissingKeyFailsEveryUse) {
    ASSERT_NO_FATAL_FAILURE(RegistryStore("", false));
    {
        DeviceStateScope scope(state);
        const FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
        ASSERT_NE(device, FvInvalidHandle);
        uint8_t fields[12];
        // The filler shows that a get with the key missing clears the buffer although it fails:
        // twelve ab bytes must become 24 zero digits. A get refused for its size leaves the buffer
        // alone, as BufferSizesAndUnknownCodes checks.
        memset(fields, 0xAB, sizeof(fields));
        uint32_t returned = 77;
        EXPECT_EQ(FvDeviceIoControl(device, CtlGetConfig, nullptr, 0, fields, 12, &returned, nullptr), 0);
        EXPECT_EQ(Hex(fields, sizeof(fields)), std::string(24, '0'));
        EXPECT_EQ(returned, 77u);

        const uint32_t wanted[3] = {1, 1, 1};
        // The count is not reset before this call, because the failed get must have left it at 77.
        EXPECT_EQ(FvDeviceIoControl(device, CtlSetConfig, wanted, 12, nullptr, 0, &returned, nullptr), 0);
        EXPECT_EQ(returned, 77u);
        FvCloseHandle(device);
    }
    // fvctl shows returned=0 and no bytes for a failed call, even though the service cleared the
    // buffer. With lasterror=0 as well, result is the only sign of failure.
    EXPECT_EQ(Fvctl("ioctl 0x01040FA4 --out 12").output, "result=0 lasterror=0 returned=0 out=");
    EXPECT_EQ(Fvctl("ioctl 0x01040FA0 --in 010000000100000001000000").output,
              "result=0 lasterror=0 returned=0 out=");
    EXPECT_EQ(Fvctl("config").exitCode, 1);
    EXPECT_EQ(Fvctl("config enabled=1").exitCode, 1);
    const std::string stored = RegistryOnDisk();
    // The two failed writes must not have brought the key back. Finding the other service's key
    // next shows that the file was read and still has its content, so the absence means something.
    EXPECT_EQ(stored.find("fvobexsvc"), std::string::npos) << stored;
    EXPECT_NE(stored.find("[HKEY_LOCAL_MACHINE\\Services\\other]"), std::string::npos) << stored;

    // The server still running accepts a connection and closes it at once.
    ObexPeer peer;
    ASSERT_TRUE(peer.Open(port));
    peer.Send(ConnectPacket());
    EXPECT_TRUE(peer.ClosedByServer());

    // Stopping works without the key. Start and restart then exit with 0 although nothing runs, so
    // their exit code does not tell whether the server is up; the status has to be asked for.
    EXPECT_EQ(Fvctl("stop").exitCode, 0);
    EXPECT_EQ(Fvctl("start").exitCode, 0);
    EXPECT_EQ(FvctlStatus(), "stopped");
    EXPECT_EQ(Fvctl("restart").exitCode, 0);
    EXPECT_EQ(FvctlStatus(), "stopped");
    EXPECT_EQ(Fvctl("records").output, "");
    EXPECT_EQ(RegistryOnDisk().find("fvobexsvc"), std::string::npos);

    // An administrator's key back in place counts from the next read.
    ASSERT_NO_FATAL_FAILURE(RegistryStore(DeviceValuesUsual()));
    // The same host process picks up the restored key: config reads it at once, and a plain start
    // then brings the server up without a new fvhost.
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=0 authenticate=0");
    EXPECT_EQ(Fvctl("start").exitCode, 0);
    EXPECT_TRUE(FvctlStatusWaitFor("running"));
}

// One row describes both views of a call. When counted is false, the device client's count keeps
// 77 while fvctl prints returned=0 and an empty out.
struct CallCase {
    const char* name;
    uint32_t code;
    uint32_t inputLength;   // 0: no input buffer
    uint32_t outputLength;  // 0: no output buffer
    int result;
    uint32_t lastError;
    bool counted;           // the count of bytes returned is written
    uint32_t returned;      // its value then
    const char* written;    // the bytes written to the output, in hex
};

// While running with the usual settings. A buffer that the service must not
// touch keeps its filler, a count it must not write keeps 77.
TEST_F(DeviceRegistry, BufferSizesAndUnknownCodes) {
    // Sizes must match exactly: 4 bytes for status and 12 for the configuration, with larger
    // buffers refused like smaller ones. A wrong size fails with last error 0, an unknown code
    // with 87. The function number sits above the two lowest bits, so function 9 gives 9 * 4 =
    // 0x24 and function 1002 gives 0xFA8. Start succeeds without writing a count.
    const CallCase cases[] = {
        {"status", CtlStatus, 0, 4, 1, 0, true, 4, "01000000"},
        {"status, input ignored", CtlStatus, 4, 4, 1, 0, true, 4, "01000000"},
        {"status without output", CtlStatus, 0, 0, 0, 0, false, 0, ""},
        {"status into 3 bytes", CtlStatus, 0, 3, 0, 0, false, 0, ""},
        {"status into 8 bytes", CtlStatus, 0, 8, 0, 0, false, 0, ""},
        {"get config", CtlGetConfig, 0, 12, 1, 0, true, 12, "010000000000000000000000"},
        {"get config without output", CtlGetConfig, 0, 0, 0, 0, false, 0, ""},
        {"get config into 11 bytes", CtlGetConfig, 0, 11, 0, 0, false, 0, ""},
        {"get config into 13 bytes", CtlGetConfig, 0, 13, 0, 0, false, 0, ""},
        {"get config into 24 bytes", CtlGetConfig, 0, 24, 0, 0, false, 0, ""},
        {"set config", CtlSetConfig, 12, 0, 1, 0, true, 0, ""},
        {"set config, output untouched", CtlSetConfig, 12, 4, 1, 0, true, 0, ""},
        {"set config without input", CtlSetConfig, 0, 0, 0, 0, false, 0, ""},
        {"set config of 11 bytes", CtlSetConfig, 11, 0, 0, 0, false, 0, ""},
        {"set config of 13 bytes", CtlSetConfig, 13, 0, 0, 0, false, 0, ""},
        {"start while running, buffers untouched", CtlStart, 4, 4, 1, 0, false, 0, ""},
        {"function 4", 0x01040010, 0, 0, 0, 87, false, 0, ""},
        {"function 4 with buffers", 0x01040010, 12, 12, 0, 87, false, 0, ""},
        {"function 0", 0x01040000, 0, 0, 0, 87, false, 0, ""},
        {"function 9", 0x01040024, 0, 4, 0, 87, false, 0, ""},
        {"function 1002", 0x01040FA8, 0, 12, 0, 87, false, 0, ""},
        {"start with a method bit", 0x01040005, 0, 0, 0, 87, false, 0, ""},
        {"start of another device type", 0x02040004, 0, 0, 0, 87, false, 0, ""},
        {"code 0", 0x00000000, 0, 0, 0, 87, false, 0, ""},
        {"code 0xFFFFFFFF", 0xFFFFFFFF, 0, 0, 0, 87, false, 0, ""},
    };
    DeviceStateScope scope(state);
    const FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    ASSERT_NE(device, FvInvalidHandle);
    for (const CallCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Input: a ServiceConfig of 1, 0, 0 and zeros after it, as the
        // store holds already.
        std::vector<uint8_t> input(row.inputLength, 0);
        // Indexing an empty vector is undefined, hence the check. The set rows of 12 bytes write
        // what is stored already, so later rows and the configuration check at the end do not
        // depend on their order.
        if (!input.empty())
            input[0] = 1;

        char code[16];
        snprintf(code, sizeof(code), "0x%08x", row.code);
        std::string arguments = std::string("ioctl ") + code;
        // A length of 0 leaves the option out altogether, matching the null pointer given to the
        // device client below.
        if (row.inputLength > 0)
            arguments += " --in " + Hex(input.data(), input.size());
        if (row.outputLength > 0)
            arguments += " --out " + std::to_string(row.outputLength);
        EXPECT_EQ(Fvctl(arguments).output,
                  "result=" + std::to_string(row.result) + " lasterror=" + std::to_string(row.lastError) +
                      " returned=" + std::to_string(row.counted ? row.returned : 0) + " out=" +
                      (row.counted ? row.written : ""));

        std::vector<uint8_t> output(row.outputLength, 0xAB);
        uint32_t returned = 77;
        // Cleared for each row, so that an expected 0 means this call set no error and not that an
        // earlier value happened to be 0.
        FvSetLastError(0);
        // Null is passed explicitly for a length of 0, because data() of an empty vector need not
        // be null.
        const int result =
            FvDeviceIoControl(device, row.code, row.inputLength > 0 ? input.data() : nullptr, row.inputLength,
                              row.outputLength > 0 ? output.data() : nullptr, row.outputLength, &returned, nullptr);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(FvGetLastError(), row.lastError);
        EXPECT_EQ(returned, row.counted ? row.returned : 77u);
        // The filler is added after the bytes the row expects, up to the full buffer. For "status
        // into 8 bytes" that is ab eight times; for a successful status the four bytes fill the
        // buffer and nothing is added.
        std::string expected = row.written;
        while (expected.size() < output.size() * 2)
            expected += "ab";
        EXPECT_EQ(Hex(output.data(), output.size()), expected);
    }
    FvCloseHandle(device);
    EXPECT_EQ(FvctlStatus(), "running");
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=0 authenticate=0");
}

}  // namespace
