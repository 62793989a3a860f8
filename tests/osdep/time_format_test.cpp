#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

// A reference calendar that counts day by day from 1 January 1601, so it
// shares nothing with the layer's arithmetic.
struct ReferenceDate {
    int year = 1601;
    int month = 1;
    int day = 1;

    static bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

    void Advance() {
        static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int length = lengths[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
        if (++day <= length)
            return;
        day = 1;
        if (++month <= 12)
            return;
        month = 1;
        year++;
    }
};

// The text the reference date gives, in room of 32 characters; its length.
size_t Expected(const ReferenceDate& date, uint32_t secondOfDay, char16_t* room) {
    char text[32];
    int length = snprintf(text, sizeof text, "%04d%02d%02dT%02u%02u%02uZ", date.year, date.month, date.day,
                          secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    for (int i = 0; i <= length; i++)
        room[i] = static_cast<unsigned char>(text[i]);
    return static_cast<size_t>(length);
}

TEST(TimeFormat, AgreesWithADayByDayCalendarFrom1601ToTheLastFileTime) {
    // Every day of the years 1601 to 2500 (centuries with and without their
    // leap day), then every 53rd day up to the last day a file time reaches
    // (14 September 30828), the turn to five-digit years included; each at
    // another second of the day, so hours, minutes and seconds take every
    // value too.
    constexpr uint64_t LastTicks = 0x7FFFFFFFFFFFFFFF;
    constexpr uint64_t LastDay = LastTicks / 10000000 / 86400;
    ReferenceDate date;
    int failures = 0;
    for (uint64_t dayNumber = 0; dayNumber <= LastDay && failures < 5; dayNumber++, date.Advance()) {
        if (date.year > 2500 && dayNumber % 53 != 0 && dayNumber != LastDay &&
            (date.year < 9999 || date.year > 10000))
            continue;
        uint32_t secondOfDay = static_cast<uint32_t>(dayNumber * 7919 % 86400);
        uint64_t ticks = (dayNumber * 86400 + secondOfDay) * 10000000 + dayNumber % 10000000;
        if (dayNumber == LastDay) {
            ticks = LastTicks;
            secondOfDay = static_cast<uint32_t>(ticks / 10000000 % 86400);
        }
        FileTime time = FromTicks(ticks);
        char16_t room[32];
        char16_t expected[32];
        size_t length = Expected(date, secondOfDay, expected);
        int32_t written = os.timeFormat(&time, room);
        bool same = written == static_cast<int32_t>(length);
        for (size_t i = 0; same && i <= length; i++)
            same = room[i] == expected[i];
        if (!same) {
            ADD_FAILURE() << "day " << dayNumber << ", written " << written
                          << TextEqual(std::u16string(expected), room).message();
            failures++;
        }
    }
    EXPECT_EQ(date.year, 30828) << "the walk reached the last day a file time holds";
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
