/*
 * Exercises the conversion from big-endian 16-bit wire units to host text through the bound table.
 * As with textToUtf8, a call without room measures and a call with room converts, here counting
 * characters rather than bytes. Surrogates are refused wherever they stand, even in a proper pair,
 * so each accepted unit gives exactly one character. Refused calls must leave the count untouched.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hex_equal.h"
#include "osdep_table.h"

namespace {

// The high byte comes first: 0x00, 0x41 is the unit 0x0041, the letter A.
const uint8_t wireAB[] = {0x00, 0x41, 0x00, 0x42};
const uint8_t wireANul[] = {0x00, 0x41, 0x00, 0x00};
const uint8_t wireAccented[] = {0x00, 0xE9, 0x4E, 0x2D};  // é and a CJK character

// A marker far above any count these short inputs could give, so a store by a refused call shows.
constexpr uint32_t Untouched = 0xC0FFEE;

TEST(TextFromWire, MeasuresAndConverts) {
    struct Case {
        const char* what;
        const uint8_t* wire;
        uint32_t byteCount;
        std::u16string text;
    };
    const Case cases[] = {
        {"two characters", wireAB, sizeof wireAB, u"AB"},
        {"own NUL counted like any unit", wireANul, sizeof wireANul, std::u16string(u"A\0", 2)},
        {"big-endian units", wireAccented, sizeof wireAccented, u"\u00E9\u4E2D"},
        {"no bytes", wireAB, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t count = Untouched;  // ignored when there is no room
        ASSERT_EQ(os.textFromWire(c.wire, c.byteCount, nullptr, &count), OsOk);
        EXPECT_EQ(count, c.text.size());

        char16_t room[8];
        std::fill(std::begin(room), std::end(room), u'#');
        // Room for exactly the measured characters. With no bytes this is zero, which must still
        // succeed.
        count = static_cast<uint32_t>(c.text.size());
        ASSERT_EQ(os.textFromWire(c.wire, c.byteCount, room, &count), OsOk);
        EXPECT_EQ(count, c.text.size());
        EXPECT_TRUE(TextEqual(c.text, room, count));
        // The longest case has two characters, so this index stays within the eight units and
        // finds the filler.
        EXPECT_EQ(room[count], u'#') << "nothing is written after the characters";
    }
}

TEST(TextFromWire, RefusesBadArgumentsBeforeWriting) {
    uint32_t count = Untouched;
    // Three bytes cannot be split into two-byte units, so the length alone is refused.
    EXPECT_EQ(os.textFromWire(wireAB, 3, nullptr, &count), OsBadArgument);
    EXPECT_EQ(count, Untouched);
    // A place for the count is required even when there is nothing to convert.
    EXPECT_EQ(os.textFromWire(wireAB, 0, nullptr, nullptr), OsBadArgument);
    EXPECT_EQ(os.textFromWire(wireAB, 4, nullptr, nullptr), OsBadArgument);
}

TEST(TextFromWire, RefusesEverySurrogateAtAnyPosition) {
    // Both ends of the high and the low surrogate range, and one value from inside the high range.
    const uint16_t surrogates[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xDABC};
    for (uint16_t unit : surrogates) {
        for (int position = 0; position < 3; position++) {
            uint8_t wire[6] = {0x00, 0x41, 0x00, 0x42, 0x00, 0x43};
            // Overwrites one unit of ABC, high byte first: 0xD800 at position 1 makes the wire 00
            // 41 D8 00 00 43.
            wire[2 * position] = static_cast<uint8_t>(unit >> 8);
            wire[2 * position + 1] = static_cast<uint8_t>(unit);
            SCOPED_TRACE(testing::Message() << std::hex << unit << " at " << position);
            uint32_t count = Untouched;
            EXPECT_EQ(os.textFromWire(wire, sizeof wire, nullptr, &count), OsBadArgument);
            EXPECT_EQ(count, Untouched);
            char16_t room[3];
            // All three units would fit, so the refusal can only come from the surrogate.
            count = 3;
            EXPECT_EQ(os.textFromWire(wire, sizeof wire, room, &count), OsBadArgument);
            EXPECT_EQ(count, 3u);
        }
    }
    // A correctly paired surrogate (U+1F600) is refused too.
    const uint8_t pair[] = {0xD8, 0x3D, 0xDE, 0x00};
    uint32_t count = Untouched;
    EXPECT_EQ(os.textFromWire(pair, sizeof pair, nullptr, &count), OsBadArgument);
}

TEST(TextFromWire, EveryUnitOutsideTheSurrogatesIsItself) {
    std::vector<uint8_t> wire;
    std::u16string expected;
    // Starts at 0 because a NUL is converted like any other unit; leaving out the 2048 surrogates
    // gives 63488 characters.
    for (uint32_t unit = 0; unit <= 0xFFFF; unit++) {
        if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
        wire.push_back(static_cast<uint8_t>(unit >> 8));
        wire.push_back(static_cast<uint8_t>(unit));
        expected.push_back(static_cast<char16_t>(unit));
    }
    uint32_t count = 0;
    ASSERT_EQ(os.textFromWire(wire.data(), static_cast<uint32_t>(wire.size()), nullptr, &count), OsOk);
    ASSERT_EQ(count, expected.size());
    std::vector<char16_t> room(count);
    ASSERT_EQ(os.textFromWire(wire.data(), static_cast<uint32_t>(wire.size()), room.data(), &count), OsOk);
    EXPECT_TRUE(TextEqual(expected, room.data(), count));

    // Covers the whole surrogate range, one unit at a time, where the test above takes only
    // samples.
    for (uint32_t unit = 0xD800; unit <= 0xDFFF; unit++) {
        const uint8_t lone[] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
        count = Untouched;
        ASSERT_EQ(os.textFromWire(lone, sizeof lone, nullptr, &count), OsBadArgument) << std::hex << unit;
        ASSERT_EQ(count, Untouched);
    }
}

TEST(TextFromWire, RoomTooSmallIsNoMemoryWithTheFirstCharacterStored) {
    char16_t room[2] = {u'#', u'#'};
    // The buffer holds two units but only one is offered, so a write past the stated room lands in
    // room[1], where the filler reveals it.
    uint32_t count = 1;
    EXPECT_EQ(os.textFromWire(wireAB, sizeof wireAB, room, &count), OsNoMemory);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(room[0], u'A');
    EXPECT_EQ(room[1], u'#');
}

}  // namespace
