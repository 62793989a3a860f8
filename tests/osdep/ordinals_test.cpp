/*
 * Checks the exported table itself: entry zero is null, the other entries below OrdCount are
 * filled, and the entries called here give their fixed answers.
 */
#include <gtest/gtest.h>

#include "osdep_table.h"

TEST(Ordinals, EntryZeroIsNullAndEveryOrdinalIsThere) {
    EXPECT_EQ(FVOSDEP_Ordinals[0], nullptr);
    for (int ordinal = 1; ordinal < OrdCount; ordinal++)
        EXPECT_NE(FVOSDEP_Ordinals[ordinal], nullptr) << "ordinal " << ordinal;
}

TEST(Ordinals, ReservedOrdinalsGiveTheirFixedResults) {
    struct Case {
        int ordinal;
        int32_t result;
    };
    const Case cases[] = {
        {OrdReserved3, OsOk},
        {OrdReserved19, 1},
    };
    for (const Case& c : cases) {
        OsReservedFn reserved = OrdinalBind<OsReservedFn>(c.ordinal);
        EXPECT_EQ(reserved(), c.result) << "ordinal " << c.ordinal;
        // A second call shows that the first left nothing behind that changes the result.
        EXPECT_EQ(reserved(), c.result) << "ordinal " << c.ordinal << ", second call";
    }
}

// Ordinals 8 and 9, reserved before, still answer BadArgument without a handle.
TEST(Ordinals, CommitAndSize64RefuseNoHandle) {
    // Seven is a marker: a refused size query must not store to the caller's variable.
    uint64_t size = 7;
    EXPECT_EQ(os.fileCommit(nullptr), OsBadArgument);
    EXPECT_EQ(os.fileSize64(nullptr, &size), OsBadArgument);
    EXPECT_EQ(size, 7u);
}
