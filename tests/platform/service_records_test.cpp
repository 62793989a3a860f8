// The process's table of service records on the TCP transport, and the
// checks of the registration block.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <vector>

#include "byte_check.h"
#include "fvplatform.h"
#include "service_record_fixture.h"

namespace {

// Registers and deletes service records through FvSetService and reads the table back with
// FvServiceRecordCount and FvServiceRecordGet. The table belongs to the process, so the tests
// compare with a count taken at their start instead of expecting it to be empty. Accepted blocks
// must add a record and fill in a handle; spoiled ones must change neither. A block holds pointers
// into its own ServiceBlock, which therefore has to outlive the call. The last test needs no
// transport setting and checks the connectivity event.
class RecordTable : public testing::Test {
protected:
    void SetUp() override { setenv("FVO_TRANSPORT", "tcp", 1); }

    // An empty record makes ServiceBlock build the delete form, with a null version and a record
    // length of 0. The block holds the address of recordHandle, so a handle set after construction
    // still reaches the call.
    static int Delete(uint32_t handle) {
        ServiceBlock deletion({});
        deletion.recordHandle = handle;
        return FvSetService(&deletion.querySet, FvRnrServiceDelete, 0);
    }
};

TEST_F(RecordTable, RegisteredRecordsAreListedUntilDeleted) {
    uint32_t before = FvServiceRecordCount();
    std::vector<uint8_t> first = ServiceRecordWithChannel(5);
    std::vector<uint8_t> second = ServiceRecordWithChannel(12);
    ServiceBlock one(first);
    ServiceBlock two(second);
    ASSERT_EQ(FvSetService(&one.querySet, FvRnrServiceRegister, 0), 0);
    ASSERT_EQ(FvSetService(&two.querySet, FvRnrServiceRegister, 0), 0);
    // ServiceBlock starts its handle at 0, so another value shows that the call wrote through the
    // block's pointer.
    EXPECT_NE(one.recordHandle, 0u);
    EXPECT_NE(one.recordHandle, two.recordHandle);
    ASSERT_EQ(FvServiceRecordCount(), before + 2);

    uint32_t handle = 0;
    std::vector<uint8_t> bytes(77);
    uint32_t length = 77;
    // Indexes count from 0 and new records go to the end, so before + 1 is the second of the two.
    // The length gives the room on entry and the record's size on return.
    ASSERT_TRUE(FvServiceRecordGet(before + 1, &handle, bytes.data(), &length));
    EXPECT_EQ(handle, two.recordHandle);
    EXPECT_EQ(length, 77u);
    EXPECT_TRUE(BytesEqual(bytes, second));

    length = 76;  // too little room: the length needed comes back
    EXPECT_FALSE(FvServiceRecordGet(before, &handle, bytes.data(), &length));
    EXPECT_EQ(FvGetLastError(), FvErrorInsufficientBuffer);
    EXPECT_EQ(length, 77u);
    // The failed call above set the length back to 77, so room is no longer the obstacle: before +
    // 2 is one past the last record.
    EXPECT_FALSE(FvServiceRecordGet(before + 2, &handle, bytes.data(), &length));
    EXPECT_EQ(FvGetLastError(), FvErrorNoMoreItems);

    EXPECT_EQ(Delete(one.recordHandle), 0);
    EXPECT_EQ(FvServiceRecordCount(), before + 1);
    EXPECT_EQ(Delete(one.recordHandle), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaServiceNotFound);
    EXPECT_EQ(Delete(two.recordHandle), 0);
    EXPECT_EQ(FvServiceRecordCount(), before);
}

TEST_F(RecordTable, MalformedRequestsAreRefused) {
    // Static, because the lambdas below capture nothing and can still name it.
    static uint32_t otherVersion = 2;
    struct Case {
        const char* what;
        // Changes one thing in an otherwise valid request, so a refusal has a single cause. The
        // record length of 78, for example, is one byte more than the block has room for.
        void (*spoil)(ServiceBlock& block, int& operation, uint32_t& flags);
    } cases[] = {
        {"query set size", [](ServiceBlock& b, int&, uint32_t&) { b.querySet.size = sizeof(FvQuerySet) + 4; }},
        {"name space", [](ServiceBlock& b, int&, uint32_t&) { b.querySet.nameSpace = 15; }},
        {"no blob", [](ServiceBlock& b, int&, uint32_t&) { b.querySet.blob = nullptr; }},
        {"no block", [](ServiceBlock& b, int&, uint32_t&) { b.blob.data = nullptr; }},
        {"block shorter than its header", [](ServiceBlock& b, int&, uint32_t&) { b.blob.size = 8; }},
        {"record beyond the block", [](ServiceBlock& b, int&, uint32_t&) { b.Info()->recordLength = 78; }},
        {"empty record", [](ServiceBlock& b, int&, uint32_t&) { b.Info()->recordLength = 0; }},
        {"no version", [](ServiceBlock& b, int&, uint32_t&) { b.Info()->sdpVersion = nullptr; }},
        {"version 2", [](ServiceBlock& b, int&, uint32_t&) { b.Info()->sdpVersion = &otherVersion; }},
        {"no handle", [](ServiceBlock& b, int&, uint32_t&) { b.Info()->recordHandle = nullptr; }},
        {"operation 1", [](ServiceBlock&, int& operation, uint32_t&) { operation = 1; }},
        {"flags", [](ServiceBlock&, int&, uint32_t& flags) { flags = 1; }},
    };
    uint32_t before = FvServiceRecordCount();
    for (const Case& c : cases) {
        ServiceBlock block(ServiceRecordWithChannel(5));
        int operation = FvRnrServiceRegister;
        uint32_t flags = 0;
        c.spoil(block, operation, flags);
        // Cleared so that the code left by the previous case cannot pass for this one's.
        FvSetLastError(0);
        EXPECT_EQ(FvSetService(&block.querySet, operation, flags), FvSocketError) << c.what;
        EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter) << c.what;
        EXPECT_EQ(block.recordHandle, 0u) << c.what;
    }
    EXPECT_EQ(FvSetService(nullptr, FvRnrServiceRegister, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvErrorInvalidParameter);
    EXPECT_EQ(FvServiceRecordCount(), before);
}

TEST(Connectivity, EventExistsOnceStarted) {
    EXPECT_TRUE(FvConnectivityEventStart());
    EXPECT_TRUE(FvConnectivityEventStart());  // a second start changes nothing
    FvHandle event = FvEventOpen(0x001F0003, 0, u"system/events/bluetooth/ConnectivityChange");
    ASSERT_NE(event, 0);
    FvCloseHandle(event);
}

}  // namespace
