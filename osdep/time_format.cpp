// OsTimeFormat: a file time as the basic ISO 8601 text of folder listings,
// YYYYMMDDTHHMMSSZ. No time zone is applied: the text states the time the
// file time holds.
#include "os_ops.h"

namespace {

constexpr uint64_t TicksPerSecond = 10000000;  // file time counts 100 ns
constexpr int64_t DaysFrom1601To1970 = 134774;

struct Calendar {
    int64_t year;
    uint32_t month;   // 1 to 12
    uint32_t day;     // 1 to 31
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (counting in 400-year
// eras that start on 1 March, so the leap day ends each year).
void DateFromDays(int64_t days, Calendar* calendar) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;                                                // 0 to 146096
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0 to 399
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);    // 0 to 365, from 1 March
    int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;                                    // 0 to 11
    calendar->day = static_cast<uint32_t>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    calendar->month = static_cast<uint32_t>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    calendar->year = yearOfEra + era * 400 + (calendar->month <= 2 ? 1 : 0);
}

// Fails for values with the top bit set, which no signed 64-bit file time holds.
bool CalendarFromFileTime(const FileTime& time, Calendar* calendar) {
    uint64_t ticks = static_cast<uint64_t>(time.high) << 32 | time.low;
    if (ticks >> 63)
        return false;
    uint64_t seconds = ticks / TicksPerSecond;
    DateFromDays(static_cast<int64_t>(seconds / 86400) - DaysFrom1601To1970, calendar);
    uint32_t secondOfDay = static_cast<uint32_t>(seconds % 86400);
    calendar->hour = secondOfDay / 3600;
    calendar->minute = secondOfDay / 60 % 60;
    calendar->second = secondOfDay % 60;
    return true;
}

// Writes value with at least width digits, zero-padded; returns the end.
char16_t* PutDigits(char16_t* at, uint64_t value, int width) {
    char16_t digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count < width)
        digits[count++] = u'0';
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

}  // namespace

int32_t OsTimeFormat(const FileTime* time, char16_t* room) {
    if (!room)
        return 0;
    Calendar calendar;
    if (!time || !CalendarFromFileTime(*time, &calendar)) {
        room[0] = 0;
        return 0;
    }
    // The largest file time falls in the year 30828: at most 17 characters
    // and the NUL, well inside the room of 32.
    char16_t* at = PutDigits(room, static_cast<uint64_t>(calendar.year), 4);
    at = PutDigits(at, calendar.month, 2);
    at = PutDigits(at, calendar.day, 2);
    *at++ = u'T';
    at = PutDigits(at, calendar.hour, 2);
    at = PutDigits(at, calendar.minute, 2);
    at = PutDigits(at, calendar.second, 2);
    *at++ = u'Z';
    *at = 0;
    return static_cast<int32_t>(at - room);
}
