// SETPATH against the real platform layer over a temporary served root.
#include <filesystem>

#include "served_root.h"

namespace {

class SetPathRealTest : public RealRootTest {};

// Flags 0x00 create and enter, 0x03 goes up one level. Each request starts from the folder the one
// before it left, so the steps can't be reordered.
TEST_F(SetPathRealTest, CreateEnterAndGoBackUp) {
    Connect(0x4000);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x00).Text(0x01, u"New"))));
    EXPECT_TRUE(std::filesystem::is_directory(Root() / "New"));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x00).Text(0x01, u"Inner"))));
    EXPECT_TRUE(std::filesystem::is_directory(Root() / "New" / "Inner"));
    EXPECT_EQ(Folder(), u"\\New\\Inner\\");
    // Creating what exists already enters it.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x03))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x00).Text(0x01, u"Inner"))));
    EXPECT_EQ(Folder(), u"\\New\\Inner\\");
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x03))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x03))));
    EXPECT_TRUE(BytesEqual(Answer(ObexNotFound), Send(SetPathPacket(0x03))));
}

// One request sent from the root, with the folder that must be current afterwards. A refused
// request must leave that at the root.
struct RealCase {
    const char* what;
    Bytes packet;
    uint8_t code;
    const char16_t* folder;
};

class SetPathRealTableTest : public RealRootTest, public ::testing::WithParamInterface<RealCase> {};

// The link leads from the served root to a folder beside it, so rows naming "out" test whether a
// request can leave the root.
TEST_P(SetPathRealTableTest, FromTheRoot) {
    std::filesystem::create_directories(Root() / "Docs" / "Photos");
    WriteFile(Root() / "a.txt", {'a'});
    std::filesystem::create_directory_symlink(Outside(), Root() / "out");
    EXPECT_TRUE(BytesEqual(Answer(GetParam().code), Send(GetParam().packet)));
    EXPECT_EQ(Folder(), GetParam().folder);
    // Checked for every row, because the response code alone would not show a folder made through
    // the link before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(Outside()));
}

// The same name can give different answers: entering a.txt with 0x02 is Not Found, while creating
// it with 0x00 is Unauthorized. The lambda makes "what" the test's name, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SetPathRealTableTest,
    ::testing::Values(
        RealCase{"EnterExisting", SetPathPacket(0x02).Text(0x01, u"Docs"), ObexSuccess, u"\\Docs\\"},
        RealCase{"EnterTwoLevels", SetPathPacket(0x02).Text(0x01, u"Docs\\Photos"), ObexSuccess, u"\\Docs\\Photos\\"},
        RealCase{"EnterMissing", SetPathPacket(0x02).Text(0x01, u"Music"), ObexNotFound, u"\\"},
        RealCase{"EnterAFile", SetPathPacket(0x02).Text(0x01, u"a.txt"), ObexNotFound, u"\\"},
        RealCase{"CreateOverAFile", SetPathPacket(0x00).Text(0x01, u"a.txt"), ObexUnauthorized, u"\\"},
        RealCase{"CreateOverLinkOutside", SetPathPacket(0x00).Text(0x01, u"out"), ObexUnauthorized, u"\\"},
        RealCase{"NulOnlyNameGoesToTheRoot", SetPathPacket(0x02).Text(0x01, u""), ObexSuccess, u"\\"},
        RealCase{"DotDotRefused", SetPathPacket(0x02).Text(0x01, u".."), ObexBadRequest, u"\\"},
        RealCase{"SlashRefused", SetPathPacket(0x00).Text(0x01, u"x/../../y"), ObexBadRequest, u"\\"},
        RealCase{"LinkOutsideNotEntered", SetPathPacket(0x02).Text(0x01, u"out"), ObexUnauthorized, u"\\"},
        RealCase{"CreateThroughLinkRefused", SetPathPacket(0x00).Text(0x01, u"out\\x"), ObexUnauthorized, u"\\"}),
    [](const ::testing::TestParamInfo<RealCase>& info) { return std::string(info.param.what); });

}  // namespace
