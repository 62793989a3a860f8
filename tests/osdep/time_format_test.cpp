#include <gtest/gtest.h>

#include <string>

#include "hex_equal.h"
#include "osdep_table.h"

namespace {

FileTime FromTicks(uint64_t ticks) {
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Seconds since 1601-01-01 as a file time.
FileTime FromSeconds(uint64_t seconds) {
    return FromTicks(seconds * 10000000);
}

constexpr uint64_t UnixEpoch = 11644473600;  // seconds from 1601 to 1970

TEST(TimeFormat, WritesTheBasicIsoText) {
    struct Case {
        FileTime time;
        std::u16string text;
    };
    const Case cases[] = {
        {FromTicks(0), u"16010101T000000Z"},
        {FromTicks(9999999), u"16010101T000000Z"},  // fractions of a second are dropped
        {FromSeconds(UnixEpoch), u"19700101T000000Z"},
        {FromSeconds(UnixEpoch + 1167609599), u"20061231T235959Z"},
        {FromSeconds(UnixEpoch + 1183626184), u"20070705T090304Z"},
        {FromSeconds(UnixEpoch + 951782400), u"20000229T000000Z"},  // leap day of a 400th year
        {FromSeconds(UnixEpoch + 4107542400 - 86400), u"21000228T000000Z"},  // 2100 has no 29 February:
        {FromSeconds(UnixEpoch + 4107542400), u"21000301T000000Z"},          // the next day is 1 March
        {FromSeconds(UnixEpoch + 253402300799), u"99991231T235959Z"},
        {FromSeconds(UnixEpoch + 253402300800), u"100000101T000000Z"},  // five-digit year
        {FromTicks(0x7FFFFFFFFFFFFFFF), u"308280914T024805Z"},          // the latest file time
    };
    for (const Case& c : cases) {
        char16_t room[32];
        std::fill(std::begin(room), std::end(room), u'#');
        int32_t written = os.timeFormat(&c.time, room);
        EXPECT_EQ(written, static_cast<int32_t>(c.text.size()));
        EXPECT_TRUE(TextEqual(c.text, room));
        EXPECT_EQ(room[c.text.size() + 1], u'#') << "nothing after the NUL";
    }
}

TEST(TimeFormat, RefusesTimesWithTheTopBitSet) {
    const FileTime times[] = {FromTicks(0x8000000000000000), FromTicks(0xFFFFFFFFFFFFFFFF)};
    for (const FileTime& time : times) {
        char16_t room[32];
        std::fill(std::begin(room), std::end(room), u'#');
        EXPECT_EQ(os.timeFormat(&time, room), 0);
        EXPECT_EQ(room[0], 0);
        EXPECT_EQ(room[1], u'#');
    }
}

}  // namespace
