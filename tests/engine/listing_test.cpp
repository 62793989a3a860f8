// The folder-listing document: its bytes for each kind of entry, its XML
// well-formedness, the TextBuffer growth rule and every failure path, over a
// fake enumeration that can feed in every DirEntry form. Then hostile names
// and large sparse files in a real folder, listed and fetched through the
// engine and the real platform layer.
#include <expat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "served_root.h"

namespace {

// UTF-16 to UTF-8 as the platform converts it: measure without room, and a
// room smaller than the result fails.
OsStatus HostToUtf8(const char16_t* text, int32_t count, uint8_t* room, uint32_t* byteCount) {
    // The measuring call passes no room but still needs byteCount, since the length comes back
    // through it. On the converting call byteCount goes in as the size of the room and comes out
    // as the bytes written.
    if (!byteCount)
        return OsBadArgument;
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t c = text[i];
        // A high half joins the low half after it, and ++i steps over that low half. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner is not
        // refused: it falls through to the three-byte form below, so a lone D800 becomes ED A0 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits. The euro sign, 0x20AC, splits into 2, 2 and 0x2C
            // and comes out as E2 82 AC.
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    // An empty text is an error here, not a result of length zero.
    if (out.empty())
        return OsBadArgument;
    if (room) {
        // The check comes before the copy, so a room that is too small is left untouched and
        // byteCount keeps the caller's value.
        if (*byteCount < out.size())
            return OsFailed;
        std::copy(out.begin(), out.end(), room);
    }
    *byteCount = uint32_t(out.size());
    return OsOk;
}

// Time texts of 20 November 2007, 14:35, the seconds taken from the low half;
// a high half of all ones is a time the platform cannot convert.
int32_t FakeTimeFormat(const FileTime* time, char16_t* room) {
    // The empty text is still terminated, so a caller that appends room without looking at the
    // count adds nothing. This is what yields modified="" in the table of documents.
    if (time->high == 0xFFFFFFFF) {
        room[0] = 0;
        return 0;
    }
    std::u16string text = u"20071120T1435";
    // Two digits from the low half: 12 gives '1' and '2', 3 gives '0' and '3'. Values of 100 and
    // more keep just their last two digits.
    text += char16_t(u'0' + time->low / 10 % 10);
    text += char16_t(u'0' + time->low % 10);
    text += u'Z';
    std::copy(text.begin(), text.end(), room);
    room[text.size()] = 0;
    // The count leaves out the terminator: 16 units for a converted time, so room must hold 17.
    return int32_t(text.size());
}

constexpr uint32_t AllValid = DirValidSize | DirValidCreated | DirValidAccessed | DirValidModified;

// Builds one enumeration record. The fields are filled whether or not validFields marks them, so a
// test can put a value in an unmarked field and check that it stays out of the document. The
// default times have a low half of 12, which is where the seconds in Times come from.
DirEntry Entry(std::u16string_view name, uint32_t attributes, uint32_t validFields, uint32_t size = 0,
               FileTime created = {12, 0}, FileTime accessed = {12, 0}, FileTime modified = {12, 0}) {
    DirEntry entry{};
    entry.validFields = validFields;
    entry.attributes = attributes;
    entry.size = size;
    entry.created = created;
    entry.accessed = accessed;
    entry.modified = modified;
    // Nothing checks the length here, so name and its terminator must fit the array in DirEntry.
    // The longest name these tests pass has 259 units.
    std::copy(name.begin(), name.end(), entry.name);
    entry.name[name.size()] = 0;
    return entry;
}

// Three lines. With Parent the fixed opening is four lines, a count the allocation test relies on.
const std::string Head =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
const std::string Parent = "<parent-folder/>\n";
const std::string Tail = "</folder-listing>\n";
// Matches the default times of Entry as FakeTimeFormat writes them; change one and the others must
// follow.
const std::string Times =
    " created=\"20071120T143512Z\" accessed=\"20071120T143512Z\" modified=\"20071120T143512Z\"";

std::string Repeat(const std::string& text, size_t times) {
    std::string repeated;
    for (size_t i = 0; i < times; i++)
        repeated += text;
    return repeated;
}

Bytes Document(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Runs ObexBuildListing against the fake platform. A test fills entries, Build rewinds and runs
// the engine, listNext hands the records out one by one, and the finished block ends up in
// document. Tests change the behaviour by replacing members of os or setting endStatus before they
// call Build.
class ListingTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        os.textToUtf8 = HostToUtf8;
        os.timeFormat = FakeTimeFormat;
        // The address of listToken stands in for an open enumeration. It is never read through; it
        // lets listNext check that the engine passes back the handle it was given.
        os.listOpen = [](const char16_t*, OsList** list) {
            *list = reinterpret_cast<OsList*>(&listToken);
            return OsStatus(OsOk);
        };
        os.listNext = [this](OsList* list, DirEntry* entry) {
            EXPECT_EQ(list, reinterpret_cast<OsList*>(&listToken));
            // After the last record each further call gives endStatus. OsNotFound is the ordinary
            // end; a test sets OsFailed to break the enumeration off instead.
            if (next == entries.size())
                return OsStatus(endStatus);
            *entry = entries[next++];
            return OsStatus(OsOk);
        };
    }

    // Builds the listing of folder; on success the document is taken from
    // the session and returned in document.
    OsStatus Build(const char16_t* folder) {
        // Without the rewind a second Build in the same test would start at the end of entries and
        // list nothing.
        next = 0;
        OsStatus status = ObexBuildListing(session, folder);
        if (status == OsOk) {
            // The session holds the finished document as a block of objectSize bytes. It is
            // copied, freed and cleared from the session here, so no pointer to a freed block
            // stays behind for the next build or the teardown. A failed build skips all this and
            // leaves document as it was.
            const uint8_t* block = static_cast<const uint8_t*>(session->objectHandle);
            document.assign(block, block + session->objectSize);
            ObexFree(session->objectHandle);
            session->objectHandle = nullptr;
            session->objectSize = 0;
        }
        return status;
    }

    FakeOs os;
    std::vector<DirEntry> entries;
    // Index of the record to hand out next. Once listNext has returned, the record the engine is
    // working on is entries[next - 1].
    size_t next = 0;
    OsStatus endStatus = OsNotFound;
    Bytes document;
    inline static int listToken = 0;
};

struct ListingCase {
    const char* what;
    const char16_t* folder;
    std::vector<DirEntry> entries;
    std::string expected;
};

TEST_F(ListingTest, DocumentBytesForEachKindOfEntry) {
    // Each expected text is the whole document, so the attribute order, the escapes and the line
    // ends are fixed along with the values. The size attribute is looked up through the default
    // listEntrySize, which finds none, so sizes here come from the record.
    const ListingCase cases[] = {
        {"the example folder", u"\\Docs\\",
         {Entry(u"Photos", DirAttrFolder, AllValid), Entry(u"notes.txt", 0, AllValid, 1234)},
         Head + Parent + "<folder name=\"Photos\"" + Times + "/>\n" + "<file name=\"notes.txt\" size=\"1234\"" +
             Times + "/>\n" + Tail},
        {"the same entries at the root", u"\\",
         {Entry(u"Photos", DirAttrFolder, AllValid), Entry(u"notes.txt", 0, AllValid, 1234)},
         Head + "<folder name=\"Photos\"" + Times + "/>\n" + "<file name=\"notes.txt\" size=\"1234\"" + Times +
             "/>\n" + Tail},
        {"empty root", u"\\", {}, Head + Tail},
        {"empty folder", u"\\Docs\\Photos\\", {}, Head + Parent + Tail},
        {"a folder never shows a size", u"\\", {Entry(u"F", DirAttrFolder, DirValidSize, 77)},
         Head + "<folder name=\"F\"/>\n" + Tail},
        {"no size in the record, none in full", u"\\", {Entry(u"big.iso", 0, AllValid & ~DirValidSize, 99)},
         Head + "<file name=\"big.iso\"" + Times + "/>\n" + Tail},
        {"no valid fields", u"\\", {Entry(u"bare", DirAttrReadOnly, 0, 5)}, Head + "<file name=\"bare\"/>\n" + Tail},
        {"sizes as plain digits", u"\\",
         {Entry(u"zero", 0, DirValidSize, 0), Entry(u"ten", 0, DirValidSize, 10),
          Entry(u"max", 0, DirValidSize, 4294967295u)},
         Head + "<file name=\"zero\" size=\"0\"/>\n<file name=\"ten\" size=\"10\"/>\n" +
             "<file name=\"max\" size=\"4294967295\"/>\n" + Tail},
        {"times in order, each when valid", u"\\",
         {Entry(u"t", 0, DirValidCreated | DirValidModified, 0, {1, 0}, {2, 0}, {3, 0}),
          Entry(u"a", 0, DirValidAccessed, 0, {1, 0}, {2, 0}, {3, 0})},
         Head + "<file name=\"t\" created=\"20071120T143501Z\" modified=\"20071120T143503Z\"/>\n" +
             "<file name=\"a\" accessed=\"20071120T143502Z\"/>\n" + Tail},
        {"a time the platform cannot convert", u"\\",
         {Entry(u"old", 0, DirValidModified, 0, {}, {}, {0, 0xFFFFFFFF})},
         Head + "<file name=\"old\" modified=\"\"/>\n" + Tail},
        {"reserved characters escaped", u"\\",
         {Entry(u"Tom & Ann.txt", 0, 0), Entry(u"<a \"b\">", DirAttrFolder, 0), Entry(u"&&", 0, 0)},
         Head + "<file name=\"Tom &amp; Ann.txt\"/>\n<folder name=\"&lt;a &quot;b&quot;>\"/>\n" +
             "<file name=\"&amp;&amp;\"/>\n" + Tail},
        {"the longest line: every character of the longest name escaped", u"\\",
         {Entry(std::u16string(259, u'"'), 0, AllValid, 4294967295u)},
         Head + "<file name=\"" + Repeat("&quot;", 259) + "\" size=\"4294967295\"" + Times + "/>\n" + Tail},
        {"non-ASCII names as UTF-8", u"\\", {Entry(u"Grüße €.txt", 0, DirValidSize, 3)},
         Head + "<file name=\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt\" size=\"3\"/>\n" + Tail},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        entries = c.entries;
        // A failed build would leave the previous case's document in place, so the test stops here
        // instead of comparing a stale one.
        ASSERT_EQ(Build(c.folder), OsOk);
        EXPECT_TRUE(BytesEqual(Document(c.expected), document));
    }
}

// The layer's full size wins over the record's; without it the record's size
// counts as before, and a folder never shows one.
TEST_F(ListingTest, SizeAttributeIsTheFullSize) {
    // Runs parallel to entries, one element for each record; an empty element means the layer has
    // no full size for it.
    std::vector<std::optional<uint64_t>> fullSizes;
    os.listEntrySize = [&](OsList*, uint64_t* size) {
        // listNext has already moved on, so the current record is at next - 1. This holds as long
        // as the size is asked for between fetching a record and fetching the next; at() throws if
        // the index is out of range.
        std::optional<uint64_t> full = fullSizes.at(next - 1);
        if (!full)
            return OsStatus(OsNotFound);
        *size = *full;
        return OsStatus(OsOk);
    };
    // "five" has 5 GiB, which a 32-bit record cannot hold, and its record marks no size at all.
    // "record" falls back to its marked 42, while "none" has a 42 that is not marked and so shows
    // no size. "F" has a size from both sources and shows neither.
    entries = {Entry(u"five", 0, 0, 0), Entry(u"three", 0, DirValidSize, 3221225472u),
               Entry(u"record", 0, DirValidSize, 42), Entry(u"none", 0, 0, 42),
               Entry(u"max", 0, 0), Entry(u"F", DirAttrFolder, DirValidSize, 1)};
    fullSizes = {5368709120u, 3221225472u, std::nullopt, std::nullopt, UINT64_MAX, 4096u};
    ASSERT_EQ(Build(u"\\"), OsOk);
    EXPECT_TRUE(BytesEqual(Document(Head + "<file name=\"five\" size=\"5368709120\"/>\n" +
                                    "<file name=\"three\" size=\"3221225472\"/>\n" +
                                    "<file name=\"record\" size=\"42\"/>\n" + "<file name=\"none\"/>\n" +
                                    "<file name=\"max\" size=\"18446744073709551615\"/>\n" +
                                    "<folder name=\"F\"/>\n" + Tail),
                           document));
}

// What an XML parser reads out of a document: each element's name and its
// name attribute.
struct ParsedListing {
    bool wellFormed = false;
    std::vector<std::pair<std::string, std::string>> elements;
};

// Expat calls the handler once for each start tag, in document order. The lambda captures nothing,
// because it must convert to a plain C function pointer; the result reaches it as user data.
ParsedListing ParseXml(const Bytes& document) {
    ParsedListing parsed;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &parsed);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* element, const XML_Char** attributes) {
        std::string name;
        // Expat passes names and values in turn, ended by a null pointer, hence the step of two.
        // An element without a name attribute, such as the root, is recorded with an empty name.
        for (int i = 0; attributes[i]; i += 2)
            if (std::string(attributes[i]) == "name")
                name = attributes[i + 1];
        static_cast<ParsedListing*>(data)->elements.emplace_back(element, name);
    });
    // The last argument marks this as the final piece, so a document that breaks off before its
    // closing tag counts as an error too. Elements read before an error stay in the list.
    parsed.wellFormed =
        XML_Parse(parser, reinterpret_cast<const char*>(document.data()), int(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

TEST_F(ListingTest, XmlParserReadsBackEveryName) {
    entries = {Entry(u"Tom & Ann.txt", 0, AllValid, 1), Entry(u"a<b\"c", DirAttrFolder, AllValid),
               Entry(u"Grüße €.txt", 0, AllValid, 2), Entry(u"日本語", DirAttrFolder, 0),
               Entry(u"'single' > x", 0, 0)};
    ASSERT_EQ(Build(u"\\Docs\\"), OsOk);

    ParsedListing parsed = ParseXml(document);
    ASSERT_TRUE(parsed.wellFormed) << std::string(document.begin(), document.end());
    // The parser undoes the escapes, so the names compared here are the original ones in UTF-8.
    // The parent-folder element appears because the folder is not the root.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"folder-listing", ""},
        {"parent-folder", ""},
        {"file", "Tom & Ann.txt"},
        {"folder", "a<b\"c"},
        {"file", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt"},
        {"folder", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"file", "'single' > x"},
    };
    EXPECT_EQ(parsed.elements, expected);
}

// A name XML cannot carry faithfully leaves its entry out; every other name
// is listed, and the document parses whatever the names hold.
TEST_F(ListingTest, NamesXmlCannotCarryAreLeftOut) {
    struct Case {
        std::u16string name;
        bool listed;
    };
    const Case cases[] = {
        {u"ctl\x01name.txt", false},
        {u"nul-less\x1F", false},
        {u"tab\tname", false},
        {u"cr\rname", false},
        {u"lf\nname", false},
        {u"non\uFFFE", false},
        {u"non\uFFFF", false},
        {u"lone\xD800high", false},
        {u"lone\xDC80low", false},  // a byte on disk that is not UTF-8
        {u"end\xD83D", false},
        {u"swapped\xDE00\xD83D", false},
        {u"pair\U0001F600", true},
        {u"]]>", true},
        {u"<!--x-->", true},
        {u"<![CDATA[x]]>", true},
        {u"&amp;&#1;", true},
        {u"\"'\"'", true},
        {u"del\x7F and c1\x85", true},
        {u"repl\uFFFD and \uFDD0", true},
        {u" lead and trail ", true},
    };
    // The root element comes first; there is no parent-folder, since the listing is of "\".
    std::vector<std::pair<std::string, std::string>> expected = {{"folder-listing", ""}};
    entries.clear();
    for (const Case& c : cases) {
        entries.push_back(Entry(c.name, 0, AllValid, 1));
        if (c.listed) {
            uint32_t bytes = 0;
            // Three bytes for each UTF-16 unit are enough: a single unit needs at most three, and
            // a surrogate pair needs four for its two units. The string is cut to the real length
            // afterwards.
            std::string utf8(c.name.size() * 3, 0);
            bytes = uint32_t(utf8.size());
            ASSERT_EQ(HostToUtf8(c.name.data(), int32_t(c.name.size()), reinterpret_cast<uint8_t*>(utf8.data()),
                                 &bytes),
                      OsOk);
            expected.emplace_back("file", utf8.substr(0, bytes));
        }
    }
    ASSERT_EQ(Build(u"\\"), OsOk);
    ParsedListing parsed = ParseXml(document);
    ASSERT_TRUE(parsed.wellFormed) << std::string(document.begin(), document.end());
    EXPECT_EQ(parsed.elements, expected);

    // Only &, < and " are written as references, as before.
    entries = {Entry(u"]]>&<\"'", 0, 0)};
    ASSERT_EQ(Build(u"\\"), OsOk);
    EXPECT_TRUE(BytesEqual(Document(Head + "<file name=\"]]>&amp;&lt;&quot;'\"/>\n" + Tail), document));
}

TEST_F(ListingTest, EnumerationFailureEndsTheEntriesButNotTheDocument) {
    entries = {Entry(u"one", 0, 0), Entry(u"two", 0, 0)};
    endStatus = OsFailed;
    // The build still reports success, and the entries read before the failure are kept. The
    // caller cannot tell this listing from a complete one.
    ASSERT_EQ(Build(u"\\"), OsOk);
    EXPECT_TRUE(BytesEqual(Document(Head + "<file name=\"one\"/>\n<file name=\"two\"/>\n" + Tail), document));
    // The enumeration is closed once, even though it ended in an error.
    EXPECT_EQ(os.calls, (std::vector<std::string>{"listOpen \\", "listClose"}));
}

TEST_F(ListingTest, FailuresHoldNothing) {
    struct Failure {
        const char* what;
        // Replaces one function of the fake just before the build; the loop puts the working ones
        // back first.
        std::function<void(FakeOs&)> inject;
        std::vector<std::string> calls;
    };
    // When the folder does not open there is no handle, so no listClose is expected. Once it is
    // open, each failure must still close it.
    const Failure failures[] = {
        {"folder missing",
         [](FakeOs& os) { os.listOpen = [](const char16_t*, OsList**) { return OsStatus(OsNotFound); }; },
         {"listOpen \\Docs\\"}},
        {"conversion measure fails",
         [](FakeOs& os) { os.textToUtf8 = [](const char16_t*, int32_t, uint8_t*, uint32_t*) { return OsStatus(OsFailed); }; },
         {"listOpen \\Docs\\", "listClose"}},
        {"conversion into the block fails",
         [](FakeOs& os) {
             os.textToUtf8 = [](const char16_t* t, int32_t n, uint8_t* room, uint32_t* count) {
                 // Measuring succeeds and the call with room fails, so the error comes when the
                 // output block already exists.
                 return room ? OsStatus(OsBadArgument) : HostToUtf8(t, n, room, count);
             };
         },
         {"listOpen \\Docs\\", "listClose"}},
    };
    // Kept because the first failure replaces listOpen, and the later ones need it to succeed.
    const auto listOpen = os.listOpen;
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        os.calls.clear();
        os.listOpen = listOpen;
        os.textToUtf8 = HostToUtf8;
        f.inject(os);
        entries = {Entry(u"x", 0, 0)};
        // A marker value: a failed build must leave objectSize alone, so it is still 7 afterwards.
        session->objectSize = 7;
        // The platform's own status does not reach the caller: OsNotFound, OsFailed and
        // OsBadArgument all come back as OsBadArgument.
        EXPECT_EQ(Build(u"\\Docs\\"), OsBadArgument);
        EXPECT_EQ(session->objectHandle, nullptr);
        EXPECT_EQ(session->objectSize, 7u);
        EXPECT_EQ(os.calls, f.calls);
    }
}

// Lines of a document, to see which entry a failed allocation dropped.
std::vector<std::string> Lines(const Bytes& document) {
    // Each line keeps its newline. Text after the last newline is not returned.
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t byte : document) {
        line += char(byte);
        if (byte == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

// Makes the first allocation fail, then the second, and so on, until a build finishes without
// reaching the failing one. Each failure must end in one of two ways: a failed build that leaves
// nothing in the session, or a document that lacks exactly one entry.
TEST_F(ListingTest, AllocationFailureAtEveryStep) {
    // Enough entries that the text grows several times, inside entries.
    for (int i = 0; i < 80; ++i) {
        // The letter and the digit together make each name unique: 1 gives B and 0, 27 gives B and
        // 1. Without that a dropped line could not be told from its neighbour.
        std::u16string name = u"entry number " + std::u16string(1, char16_t(u'A' + i % 26)) + u" & more";
        entries.push_back(Entry(name + char16_t(u'0' + i / 26), i % 3 ? 0u : uint32_t(DirAttrFolder), AllValid, uint32_t(i)));
    }
    ASSERT_EQ(Build(u"\\Docs\\"), OsOk);
    const std::vector<std::string> full = Lines(document);

    unsigned entriesDropped = 0;
    unsigned failedBuilds = 0;
    for (unsigned k = 1;; ++k) {
        SCOPED_TRACE(k);
        // Cleared so that a leftover from the previous round cannot pass for this round's result.
        document.clear();
        ObexHeapFailAt(k);
        OsStatus status = Build(u"\\Docs\\");
        // Read before the injection is switched off, as it tells whether this build got as far as
        // allocation k.
        unsigned made = ObexHeapCount();
        ObexHeapFailAt(0);
        if (made < k) {
            EXPECT_EQ(status, OsOk);
            EXPECT_EQ(Lines(document), full);
            break;  // the build no longer reaches the failing allocation
        }
        if (status != OsOk) {
            EXPECT_EQ(session->objectHandle, nullptr);
            ++failedBuilds;
            continue;
        }
        // Exactly one entry line is missing, the rest is intact.
        std::vector<std::string> lines = Lines(document);
        // Fatal on purpose: the comparison below walks both lists and relies on full being one
        // line longer.
        ASSERT_EQ(lines.size() + 1, full.size());
        size_t at = 0;
        while (at < lines.size() && lines[at] == full[at])
            ++at;
        EXPECT_GE(at, 4u) << "the header and the parent line stay";
        // If the closing line were the missing one, at would run to the end of lines, which is
        // full.size() - 1.
        EXPECT_LT(at, full.size() - 1) << "the closing line stays";
        EXPECT_TRUE(std::equal(lines.begin() + long(at), lines.end(), full.begin() + long(at) + 1));
        ++entriesDropped;
    }
    // Shows that the text really grew inside entries at least twice; with too few entries the loop
    // would prove nothing about dropping them.
    EXPECT_GE(entriesDropped, 2u);
    EXPECT_EQ(failedBuilds, 2u) << "the first text block and the UTF-8 block";
}

TEST(TextAppendTest, GrowsByBlocksAndKeepsTheBufferWithoutMemory) {
    TextBuffer buffer = {nullptr, 0, 0};
    ASSERT_EQ(TextAppend(&buffer, u"0123456789"), OsOk);
    // Capacity and used count bytes, two for each unit, and used leaves out any terminator: ten
    // digits make 20.
    EXPECT_EQ(buffer.capacity, 4096u);
    EXPECT_EQ(buffer.used, 20u);

    // 5000 units need 10000 bytes. 20 + 10000 = 10020 is more than one further block would give
    // (8192), so the capacity becomes exactly that.
    ASSERT_EQ(TextAppend(&buffer, std::u16string(5000, u'x').c_str()), OsOk);
    EXPECT_EQ(buffer.capacity, 10020u) << "one step to what a larger append needs";
    // The buffer is now full to the last byte, so even these 4 bytes force a growth, this time by
    // a whole block to 14116.
    ASSERT_EQ(TextAppend(&buffer, u"ab"), OsOk);
    EXPECT_EQ(buffer.capacity, 10020u + 4096u);
    EXPECT_EQ(buffer.used, 10024u);

    ObexHeapFailAt(1);
    // 8000 more bytes would need 18024, beyond the 14116 there are, so the append has to allocate
    // and fails.
    EXPECT_EQ(TextAppend(&buffer, std::u16string(4000, u'z').c_str()), OsNoMemory);
    ObexHeapFailAt(0);
    EXPECT_EQ(buffer.used, 10024u);
    EXPECT_EQ(buffer.capacity, 10020u + 4096u);
    EXPECT_EQ(std::u16string(buffer.data, 10), u"0123456789");
    // Unit 5010 follows the 10 digits and the 5000 x, at byte 10020.
    EXPECT_EQ(std::u16string(buffer.data + 5010, 2), u"ab");

    ASSERT_EQ(TextAppend(&buffer, u""), OsOk) << "an empty text needs no room";
    EXPECT_EQ(buffer.used, 10024u);
    ObexFree(buffer.data);
}

TEST(AppendEntryTest, FailedEntryLeavesNoTrace) {
    TextBuffer buffer = {nullptr, 0, 0};
    std::u16string filler(2040, u'.');
    ASSERT_EQ(TextAppend(&buffer, filler.c_str()), OsOk);  // 4080 of 4096 bytes used
    // Needed even without a session: the times are formatted through osImports, which points at
    // this object while it lives.
    FakeOs os;
    os.timeFormat = FakeTimeFormat;
    DirEntry entry = Entry(u"a & b", 0, AllValid, 5);
    ObexHeapFailAt(1);
    // The 16 bytes left hold 8 units, too few for the line, so the entry runs into the failing
    // allocation. used must then be back at 4080, which lets the same entry be appended again
    // below without a broken piece before it.
    EXPECT_EQ(ObexAppendEntry(&buffer, &entry, nullptr), OsNoMemory);
    ObexHeapFailAt(0);
    EXPECT_EQ(buffer.used, 4080u);
    ASSERT_EQ(ObexAppendEntry(&buffer, &entry, nullptr), OsOk);
    // The line starts after the 2040 filler units. Its length comes from used, converted from
    // bytes to units, and not from a terminator.
    std::u16string line(buffer.data + 2040, (buffer.used - 4080) / 2);
    EXPECT_EQ(line, u"<file name=\"a &amp; b\" size=\"5\" created=\"20071120T143512Z\" "
                    u"accessed=\"20071120T143512Z\" modified=\"20071120T143512Z\"/>\n");
    ObexFree(buffer.data);
}

// ---------------------------------------------------------------------------
// Real folders through the engine and libFVOSDEP.

// UTF-8 (well-formed, as an XML parser hands it out) into UTF-16.
std::u16string Utf16(const std::string& utf8) {
    std::u16string text;
    for (size_t i = 0; i < utf8.size();) {
        uint8_t lead = uint8_t(utf8[i]);
        // The lead byte gives the length of the sequence. Continuation bytes are read without a
        // bounds check, so text that breaks off inside a character would be read past its end.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC starts with 2 and grows to 0x82 and then 0x20AC.
        uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length; k++)
            c = c << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        i += length;
        if (c >= 0x10000) {
            // Above 0xFFFF the value is split into a pair: 0x1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            text += char16_t(0xD800 + ((c - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += char16_t(c);
        }
    }
    return text;
}

// Each listed element: its kind, name and size attribute ("" when absent).
struct ListedEntry {
    std::string element;
    std::string name;
    std::string size;
    // Orders by name alone. Names within one folder are unique, so listed and expected entries
    // sort into the same order.
    bool operator<(const ListedEntry& other) const { return name < other.name; }
};

// The root's listing holds exactly the expected entries (sorted by name).
void ExpectListed(const std::vector<ListedEntry>& listed, const std::vector<ListedEntry>& expected) {
    // Stops this helper before the loop, which indexes both lists with the same number. The
    // calling test goes on after it.
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); i++) {
        EXPECT_EQ(listed[i].element, expected[i].element) << expected[i].name;
        EXPECT_EQ(listed[i].name, expected[i].name);
        EXPECT_EQ(listed[i].size, expected[i].size) << expected[i].name;
    }
}

class ListingRealTest : public RealRootTest {
protected:
    // The listing of the current folder, or of the folder name; empty when
    // the GET does not answer Continue.
    Bytes ListingOf(std::u16string_view name = {}) {
        Packet request(0x83);
        if (!name.empty())
            request.Text(0x01, name);
        return Fetch(request.Sized(0x42, ListingType));
    }

    Bytes Fetch(const Bytes& opening) {
        const Bytes& first = Send(opening);
        // The opening answer must be 8 bytes: the code, the packet length and one header with a
        // four-byte big-endian value, the object's size. Anything else returns no bytes without
        // failing the test itself; the caller notices, since an empty document does not parse and
        // file contents do not match.
        if (first.size() != 8 || first[0] != ObexContinue || first[3] != 0xC3)
            return {};
        // first refers to the stored response, so the size is taken out before the transfer
        // continues.
        uint32_t size = uint32_t(first[4]) << 24 | first[5] << 16 | first[6] << 8 | first[7];
        Bytes object = Receive(size);
        // After size bytes the last response must be the closing one, so the announced size and
        // the data sent agree.
        EXPECT_TRUE(BytesEqual(EndAnswer, last));
        return object;
    }

    // The entries of a listing, sorted by name; fails the test when the
    // document is not well-formed.
    static std::vector<ListedEntry> Entries(const Bytes& document) {
        std::vector<ListedEntry> entries;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &entries);
        XML_SetStartElementHandler(parser, [](void* data, const XML_Char* element, const XML_Char** attributes) {
            // The root and parent-folder elements are passed over, so an empty folder gives an
            // empty list.
            ListedEntry entry{element, "", ""};
            if (entry.element != "file" && entry.element != "folder")
                return;
            for (int i = 0; attributes[i]; i += 2) {
                if (std::string(attributes[i]) == "name")
                    entry.name = attributes[i + 1];
                if (std::string(attributes[i]) == "size")
                    entry.size = attributes[i + 1];
            }
            static_cast<std::vector<ListedEntry>*>(data)->push_back(entry);
        });
        bool wellFormed = XML_Parse(parser, reinterpret_cast<const char*>(document.data()), int(document.size()), 1) ==
                          XML_STATUS_OK;
        // The message reads the error and the line from the parser, so the parser can be freed
        // only after this.
        EXPECT_TRUE(wellFormed) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                                << XML_GetCurrentLineNumber(parser) << ":\n"
                                << std::string(document.begin(), document.end());
        XML_ParserFree(parser);
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

// Hostile names on disk: the document parses, what XML cannot carry is left
// out, and every listed name reaches its own file (a GET by that name gives
// its bytes) or folder (a listing by that name). Names that are not UTF-8
// arrive as bytes that no peer can send back; names with controls can be
// sent, but a parser of the document would hand the peer another name.
TEST_F(ListingRealTest, HostileNamesParseAndEveryListedNameReachesItsEntry) {
    // Reached: listed, and a request by that name gets the entry. LeftOut: on disk but absent from
    // the listing. ListedOnly: listed, but not requested by name.
    enum Outcome { Reached, LeftOut, ListedOnly };
    struct Case {
        std::string onDisk;
        bool folder;
        Outcome outcome;
    };
    const Case cases[] = {
        {"ctl\x01name.txt", false, LeftOut},
        {"tab\tname", false, LeftOut},
        {"cr\rname", false, LeftOut},
        {"lf\nname", false, LeftOut},
        {"esc\x1B[31m", false, LeftOut},
        {"dir\x02", true, LeftOut},
        {"bad\xFF" "byte", false, LeftOut},
        {"cut\xE2\x82", false, LeftOut},
        {"sur\xED\xA0\x80", false, LeftOut},  // an encoded surrogate
        {"non\xEF\xBF\xBE", false, LeftOut},  // U+FFFE
        {"non\xEF\xBF\xBF", false, LeftOut},  // U+FFFF
        {"plain.txt", false, Reached},
        {"]]>", false, Reached},
        {"a<b>c", false, Reached},
        {"Tom & Ann.txt", false, Reached},
        {"say \"hi\"", false, Reached},
        {"it's", false, Reached},
        {"&amp;&#60;&#1;", false, Reached},
        {"<!--x-->", false, Reached},
        {"<![CDATA[x]]>", false, Reached},
        {"del\x7F", false, Reached},
        {"c1\xC2\x85next", false, Reached},     // U+0085
        {"repl\xEF\xBF\xBD", false, Reached},  // U+FFFD as it is on disk
        {"nonchar\xEF\xB7\x90", false, Reached},  // U+FDD0
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", false, Reached},
        {" spaced ", false, Reached},
        {std::string(85, '\xE2'), false, LeftOut},  // 85 stray lead bytes
        {"folder & <\"'>", true, Reached},
        // XML carries these, but the wire refuses surrogates and a backslash
        // separates folders, so a peer cannot name them.
        {"emoji \xF0\x9F\x98\x80", false, ListedOnly},
        {"back\\slash", false, ListedOnly},
    };
    std::map<std::string, Bytes> contents;
    std::vector<ListedEntry> expected;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        const std::string path = (Root() / c.onDisk).string();
        if (c.folder) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << c.onDisk;
        } else {
            // The length 10 + i differs for each case, so the size in the listing ties a name to
            // its own file, and the contents differ as well. The tenth case, at index 9, has 19
            // bytes.
            contents[c.onDisk] = Pattern(10 + i, uint8_t(i));
            WriteFile(path, contents[c.onDisk]);
        }
        // ListedOnly entries are expected here too; they drop out later, in the loop that requests
        // names.
        if (c.outcome != LeftOut)
            expected.push_back({c.folder ? "folder" : "file", c.onDisk, c.folder ? "" : std::to_string(10 + i)});
    }
    std::sort(expected.begin(), expected.end());

    Connect(16384);
    ExpectListed(Entries(ListingOf()), expected);

    for (const Case& c : cases) {
        if (c.outcome != Reached)
            continue;
        SCOPED_TRACE(c.onDisk);
        // The Reached names are well-formed UTF-8, which Utf16 needs; some of the LeftOut ones are
        // not.
        const std::u16string name = Utf16(c.onDisk);
        if (c.folder) {
            // If the folder were not found, ListingOf would return no bytes and Entries would fail
            // the test on the parse, so an empty result here does mean an empty folder.
            EXPECT_TRUE(Entries(ListingOf(name)).empty()) << "an empty folder, found by its listed name";
            EXPECT_EQ(session->transferState, Idle);
        } else {
            // The request carries a name and no type, so the answer is the file itself and not a
            // listing.
            EXPECT_EQ(Fetch(Packet(0x83).Text(0x01, name)), contents[c.onDisk]);
        }
    }
}

// Sizes of 4 GiB and more are listed in full; sparse files keep this quick.
TEST_F(ListingRealTest, SizesAreTheFull64BitSizes) {
    // The sizes sit around the 32-bit limit: edge.bin is 4294967295, the largest that fits, and
    // four.bin is one more, whose low 32 bits are zero. huge.bin is 1099511627777, which would
    // show as 1 if the high half were lost.
    const std::pair<const char*, long long> files[] = {
        {"empty.bin", 0},           {"three.bin", 3LL << 30}, {"edge.bin", 0xFFFFFFFFLL},
        {"four.bin", 4LL << 30},    {"five.bin", 5LL << 30},  {"huge.bin", (1LL << 40) + 1},
    };
    std::vector<ListedEntry> expected = {{"folder", "Videos", ""}};
    for (const auto& [name, size] : files) {
        // truncate needs a file that exists, so an empty one is written first and then extended
        // without writing data.
        WriteFile(Root() / name, {});
        ASSERT_EQ(truncate((Root() / name).c_str(), size), 0) << name;
        expected.push_back({"file", name, std::to_string(size)});
    }
    std::filesystem::create_directory(Root() / "Videos");
    // Entries returns its list sorted by name, so the expected list needs the same order.
    std::sort(expected.begin(), expected.end());

    Connect(16384);
    ExpectListed(Entries(ListingOf()), expected);
}

}  // namespace
