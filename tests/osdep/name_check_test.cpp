#include <gtest/gtest.h>

#include <string>

#include "osdep_table.h"

namespace {

// Calls OsNameCheck as the engine does: the name's characters, then the NUL
// that the engine writes, with the terminator argument pointing at it.
int32_t Check(const std::u16string& characters) {
    std::u16string name = characters;
    name.push_back(0);
    return os.nameCheck(name.data(), name.data() + characters.size());
}

TEST(NameCheck, AcceptsNamesThatStayInTheFolder) {
    const std::u16string names[] = {
        u"",                        // the empty name: the current folder itself
        std::u16string(u"\0", 1),   // a wire name holding only its own NUL
        u"a.txt",
        std::u16string(u"a.txt\0", 6),  // a wire name with its own NUL: two in a row
        u"Docs\\Photos",            // several levels in one step
        u"...",
        u".hidden",
        u"a..b",
        u"x.",
        u"Caf\u00E9 & <Ann>",
        u"name with spaces",
        u"C:",
    };
    for (const std::u16string& name : names)
        EXPECT_EQ(Check(name), 1) << "name of " << name.size() << " characters";
}

TEST(NameCheck, RefusesNamesThatWouldLeaveTheFolder) {
    struct Case {
        const char* what;
        std::u16string name;
    };
    const Case cases[] = {
        {"parent", u".."},
        {"self", u"."},
        {"parent inside", u"a\\..\\b"},
        {"parent at the end", u"Docs\\.."},
        {"self inside", u"a\\.\\b"},
        {"leading separator", u"\\etc"},
        {"final separator", u"Docs\\"},
        {"doubled separator", u"a\\\\b"},
        {"only a separator", u"\\"},
        {"absolute Linux path", u"/etc/passwd"},
        {"slash inside", u"a/b"},
        {"slash parent", u"../x"},
        {"NUL inside", std::u16string(u"a\0b", 3)},
        {"NUL before the wire's own NUL", std::u16string(u"a\0\0", 3)},
        {"parent with the wire's own NUL", std::u16string(u"..\0", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.name), 0) << c.what;
}

TEST(NameCheck, RefusesInconsistentArguments) {
    const char16_t name[] = u"abc";
    EXPECT_EQ(os.nameCheck(nullptr, nullptr), 0);
    EXPECT_EQ(os.nameCheck(name, nullptr), 0);
    EXPECT_EQ(os.nameCheck(name + 1, name), 0) << "terminator before the name";
    EXPECT_EQ(os.nameCheck(name, name + 1), 0) << "terminator not at a NUL";
}

}  // namespace
