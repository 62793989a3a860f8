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
        {OrdReserved3, OsOk},          {OrdReserved8, OsBadArgument},
        {OrdReserved9, OsBadArgument}, {OrdReserved19, 1},
    };
    for (const Case& c : cases) {
        OsReservedFn reserved = OrdinalBind<OsReservedFn>(c.ordinal);
        EXPECT_EQ(reserved(), c.result) << "ordinal " << c.ordinal;
        EXPECT_EQ(reserved(), c.result) << "ordinal " << c.ordinal << ", second call";
    }
}
