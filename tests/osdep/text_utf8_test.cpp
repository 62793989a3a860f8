/*
 * Exercises the conversion from UTF-16 host text to UTF-8 through the bound table. Callers use it
 * in two steps: a call without room measures the bytes, and a second call with a buffer and its
 * size converts. The tests check both steps against hand-written bytes and against iconv, then
 * check that a failed call leaves the count as it was. The count goes in as the size of the room
 * and comes out as the bytes produced.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "hex_equal.h"
#include "osdep_table.h"

namespace {

// A marker that none of the small cases could produce as a byte count, so a stray store shows.
constexpr uint32_t Untouched = 0xC0FFEE;

// Stops at the first NUL, so a text with a NUL inside must list its bytes instead.
Bytes Utf8Bytes(const char* text) {
    return Bytes(text, text + strlen(text));
}

TEST(TextToUtf8, MeasuresAndConverts) {
    struct Case {
        const char* what;
        std::u16string text;
        Bytes utf8;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the split, the a of the next run would become part of the escape.
    const Case cases[] = {
        {"ASCII", u"hello", {'h', 'e', 'l', 'l', 'o'}},
        {"two-byte form", u"\u00E9", {0xC3, 0xA9}},
        {"three-byte form", u"\u20AC", {0xE2, 0x82, 0xAC}},
        {"a pair becomes one four-byte form", u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
        {"a NUL inside the count is converted", std::u16string(u"a\0", 2), {'a', 0x00}},
        // Names from the disk may hold a surrogate without its partner; each
        // becomes U+FFFD so the document stays well-formed.
        {"lone high surrogate", u"a\xD83D" u"b", {'a', 0xEF, 0xBF, 0xBD, 'b'}},
        {"lone low surrogate", u"\xDE00", {0xEF, 0xBF, 0xBD}},
        {"high surrogate at the end", u"a\xD83D", {'a', 0xEF, 0xBF, 0xBD}},
        {"two high surrogates", u"\xD83D\xD83D", {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
        // ASCII is taken sixteen units at a time: runs around other characters.
        {"a pair between ASCII runs", u"abcdefghijklmnopq\U0001F600rstuvwxyz0123456789",
         Utf8Bytes("abcdefghijklmnopq\xF0\x9F\x98\x80rstuvwxyz0123456789")},
        {"a lone surrogate between ASCII runs", u"abcdefghijklmnop\xDC80" u"abcdefghijklmnop",
         Utf8Bytes("abcdefghijklmnop\xEF\xBF\xBD" "abcdefghijklmnop")},
        {"a run cut by one character", u"abcdefghijklmno\u00E9abcdefghijklmnopqrstuvwxyz",
         Utf8Bytes("abcdefghijklmno\xC3\xA9" "abcdefghijklmnopqrstuvwxyz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t count = static_cast<int32_t>(c.text.size());
        uint32_t byteCount = Untouched;  // ignored without room
        ASSERT_EQ(os.textToUtf8(c.text.data(), count, nullptr, &byteCount), OsOk);
        EXPECT_EQ(byteCount, c.utf8.size());

        uint8_t room[64];
        std::fill(std::begin(room), std::end(room), 0xAA);
        // The room offered is exactly the measured size, so a converter that asks for spare space
        // fails here.
        byteCount = static_cast<uint32_t>(c.utf8.size());
        ASSERT_EQ(os.textToUtf8(c.text.data(), count, room, &byteCount), OsOk);
        EXPECT_TRUE(BytesEqual(c.utf8, room, byteCount));
        // The longest case takes 43 bytes, so this index stays inside the 64-byte room and reads
        // the filler just after the output.
        EXPECT_EQ(room[byteCount], 0xAA) << "no terminator is added";
    }
}

// The system's own converter as the reference: every code point, each
// from its UTF-16 form, the planes beyond the first from surrogate pairs.
TEST(TextToUtf8, EveryCodePointAgreesWithIconv) {
    std::u16string text;
    for (uint32_t codePoint = 1; codePoint <= 0x10FFFF; codePoint++) {
        // Surrogates are not characters, and iconv would stop at a lone one; they are tested
        // separately below.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            continue;
        if (codePoint < 0x10000) {
            text.push_back(static_cast<char16_t>(codePoint));
        } else {
            // For U+1F600 the offset is 0xF600: its upper bits give 0x3D and so 0xD83D, its low
            // ten bits give 0x200 and so 0xDE00.
            text.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        }
    }
    // Four bytes per unit is more than enough: a single unit needs at most three, and a pair needs
    // four for its two units.
    Bytes reference(text.size() * 4);
    // The target encoding comes first. The explicit byte order matches char16_t units as a
    // little-endian host stores them.
    iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    char* in = reinterpret_cast<char*>(text.data());
    size_t inLeft = text.size() * 2;
    char* out = reinterpret_cast<char*>(reference.data());
    size_t outLeft = reference.size();
    ASSERT_EQ(iconv(converter, &in, &inLeft, &out, &outLeft), 0u);
    iconv_close(converter);
    // iconv lowers outLeft as it writes, so what remains is the unused tail to cut off.
    reference.resize(reference.size() - outLeft);

    int32_t count = static_cast<int32_t>(text.size());
    uint32_t byteCount = 0;
    ASSERT_EQ(os.textToUtf8(text.data(), count, nullptr, &byteCount), OsOk);
    ASSERT_EQ(byteCount, reference.size());
    Bytes room(byteCount);
    ASSERT_EQ(os.textToUtf8(text.data(), count, room.data(), &byteCount), OsOk);
    EXPECT_EQ(byteCount, reference.size());
    // Compared as a plain bool because BytesEqual would print both buffers, over four million
    // bytes each, in hex.
    EXPECT_TRUE(room == reference) << "first difference at byte "
                                   << std::mismatch(room.begin(), room.end(), reference.begin()).first - room.begin();

    // Every surrogate on its own becomes U+FFFD.
    for (uint32_t surrogate = 0xD800; surrogate <= 0xDFFF; surrogate++) {
        const char16_t unit = static_cast<char16_t>(surrogate);
        // U+FFFD takes three bytes, so this room is an exact fit.
        uint8_t replaced[3];
        byteCount = sizeof replaced;
        ASSERT_EQ(os.textToUtf8(&unit, 1, replaced, &byteCount), OsOk);
        ASSERT_TRUE(BytesEqual({0xEF, 0xBF, 0xBD}, replaced, byteCount)) << std::hex << surrogate;
    }
}

// The text goes on after the third character, so a converter that ran to the NUL would need six
// bytes and give a different result.
TEST(TextToUtf8, ConvertsOnlyTheCountGiven) {
    uint8_t room[8];
    uint32_t byteCount = sizeof room;
    ASSERT_EQ(os.textToUtf8(u"abcdef", 3, room, &byteCount), OsOk);
    EXPECT_TRUE(BytesEqual({'a', 'b', 'c'}, room, byteCount));
}

TEST(TextToUtf8, FailuresLeaveTheCountUntouched) {
    struct Case {
        const char* what;
        const char16_t* text;
        int32_t count;
        bool withRoom;
        uint32_t roomSize;
        OsStatus status;
    };
    // The small rooms fail at different points. For example, a and é need three bytes but get two,
    // so the room ends inside é; sixteen ASCII units and é need eighteen but get seventeen.
    const Case cases[] = {
        {"room too small", u"hello", 5, true, 4, OsFailed},
        {"room too small inside a character", u"a\u00E9", 2, true, 2, OsFailed},
        {"room too small for the last of an ASCII run", u"abcdefghijklmnopqrstuvwxyz012345", 32, true, 31, OsFailed},
        {"room too small inside an ASCII run", u"abcdefghijklmnopqrstuvwxyz012345", 32, true, 20, OsFailed},
        {"room too small after an ASCII run", u"abcdefghijklmnop\u00E9", 17, true, 17, OsFailed},
        {"no characters", u"hello", 0, false, 0, OsBadArgument},
        {"no characters, with room", u"hello", 0, true, 8, OsBadArgument},
        {"negative count", u"hello", -1, false, 0, OsBadArgument},
        {"no text", nullptr, 3, false, 0, OsBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than any size the cases state, so the layer must go by the stated size.
        uint8_t room[32];
        uint32_t byteCount = c.withRoom ? c.roomSize : Untouched;
        EXPECT_EQ(os.textToUtf8(c.text, c.count, c.withRoom ? room : nullptr, &byteCount), c.status);
        EXPECT_EQ(byteCount, c.withRoom ? c.roomSize : Untouched);
    }
    // Without a place for the count, even measuring a good text is refused.
    EXPECT_EQ(os.textToUtf8(u"hello", 5, nullptr, nullptr), OsBadArgument);
}

}  // namespace
