// The folder-listing document: its bytes for each kind of entry, its XML
// well-formedness, the TextBuffer growth rule and every failure path. The
// enumeration is a fake here so that every DirEntry form can be fed in; the
// listing over real folders runs in the exchange tests.
#include <expat.h>

#include <string>
#include <utility>
#include <vector>

#include "packets.h"

namespace {

// UTF-16 to UTF-8 as the platform converts it: measure without room, and a
// room smaller than the result fails.
OsStatus HostToUtf8(const char16_t* text, int32_t count, uint8_t* room, uint32_t* byteCount) {
    if (!byteCount)
        return OsBadArgument;
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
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
    if (out.empty())
        return OsBadArgument;
    if (room) {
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
    if (time->high == 0xFFFFFFFF) {
        room[0] = 0;
        return 0;
    }
    std::u16string text = u"20071120T1435";
    text += char16_t(u'0' + time->low / 10 % 10);
    text += char16_t(u'0' + time->low % 10);
    text += u'Z';
    std::copy(text.begin(), text.end(), room);
    room[text.size()] = 0;
    return int32_t(text.size());
}

constexpr uint32_t AllValid = DirValidSize | DirValidCreated | DirValidAccessed | DirValidModified;

DirEntry Entry(std::u16string_view name, uint32_t attributes, uint32_t validFields, uint32_t size = 0,
               FileTime created = {12, 0}, FileTime accessed = {12, 0}, FileTime modified = {12, 0}) {
    DirEntry entry{};
    entry.validFields = validFields;
    entry.attributes = attributes;
    entry.size = size;
    entry.created = created;
    entry.accessed = accessed;
    entry.modified = modified;
    std::copy(name.begin(), name.end(), entry.name);
    entry.name[name.size()] = 0;
    return entry;
}

const std::string Head =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
const std::string Parent = "<parent-folder/>\n";
const std::string Tail = "</folder-listing>\n";
const std::string Times =
    " created=\"20071120T143512Z\" accessed=\"20071120T143512Z\" modified=\"20071120T143512Z\"";

Bytes Document(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class ListingTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        os.textToUtf8 = HostToUtf8;
        os.timeFormat = FakeTimeFormat;
        os.listOpen = [](const char16_t*, OsList** list) {
            *list = reinterpret_cast<OsList*>(&listToken);
            return OsStatus(OsOk);
        };
        os.listNext = [this](OsList* list, DirEntry* entry) {
            EXPECT_EQ(list, reinterpret_cast<OsList*>(&listToken));
            if (next == entries.size())
                return OsStatus(endStatus);
            *entry = entries[next++];
            return OsStatus(OsOk);
        };
    }

    // Builds the listing of folder; on success the document is taken from
    // the session and returned in document.
    OsStatus Build(const char16_t* folder) {
        next = 0;
        OsStatus status = ObexBuildListing(session, folder);
        if (status == OsOk) {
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
        {"a file of 4 GiB or more has no size", u"\\", {Entry(u"big.iso", 0, AllValid & ~DirValidSize, 99)},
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
        {"non-ASCII names as UTF-8", u"\\", {Entry(u"Grüße €.txt", 0, DirValidSize, 3)},
         Head + "<file name=\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt\" size=\"3\"/>\n" + Tail},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        entries = c.entries;
        ASSERT_EQ(Build(c.folder), OsOk);
        EXPECT_TRUE(BytesEqual(Document(c.expected), document));
    }
}

// What an XML parser reads out of a document: each element's name and its
// name attribute.
struct ParsedListing {
    bool wellFormed = false;
    std::vector<std::pair<std::string, std::string>> elements;
};

ParsedListing ParseXml(const Bytes& document) {
    ParsedListing parsed;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &parsed);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* element, const XML_Char** attributes) {
        std::string name;
        for (int i = 0; attributes[i]; i += 2)
            if (std::string(attributes[i]) == "name")
                name = attributes[i + 1];
        static_cast<ParsedListing*>(data)->elements.emplace_back(element, name);
    });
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

TEST_F(ListingTest, EnumerationFailureEndsTheEntriesButNotTheDocument) {
    entries = {Entry(u"one", 0, 0), Entry(u"two", 0, 0)};
    endStatus = OsFailed;
    ASSERT_EQ(Build(u"\\"), OsOk);
    EXPECT_TRUE(BytesEqual(Document(Head + "<file name=\"one\"/>\n<file name=\"two\"/>\n" + Tail), document));
    EXPECT_EQ(os.calls, (std::vector<std::string>{"listOpen \\", "listClose"}));
}

TEST_F(ListingTest, FailuresHoldNothing) {
    struct Failure {
        const char* what;
        std::function<void(FakeOs&)> inject;
        std::vector<std::string> calls;
    };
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
                 return room ? OsStatus(OsBadArgument) : HostToUtf8(t, n, room, count);
             };
         },
         {"listOpen \\Docs\\", "listClose"}},
    };
    const auto listOpen = os.listOpen;
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        os.calls.clear();
        os.listOpen = listOpen;
        os.textToUtf8 = HostToUtf8;
        f.inject(os);
        entries = {Entry(u"x", 0, 0)};
        session->objectSize = 7;
        EXPECT_EQ(Build(u"\\Docs\\"), OsBadArgument);
        EXPECT_EQ(session->objectHandle, nullptr);
        EXPECT_EQ(session->objectSize, 7u);
        EXPECT_EQ(os.calls, f.calls);
    }
}

// Lines of a document, to see which entry a failed allocation dropped.
std::vector<std::string> Lines(const Bytes& document) {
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

TEST_F(ListingTest, AllocationFailureAtEveryStep) {
    // Enough entries that the text grows several times, inside entries.
    for (int i = 0; i < 80; ++i) {
        std::u16string name = u"entry number " + std::u16string(1, char16_t(u'A' + i % 26)) + u" & more";
        entries.push_back(Entry(name + char16_t(u'0' + i / 26), i % 3 ? 0u : uint32_t(DirAttrFolder), AllValid, uint32_t(i)));
    }
    ASSERT_EQ(Build(u"\\Docs\\"), OsOk);
    const std::vector<std::string> full = Lines(document);

    unsigned entriesDropped = 0;
    unsigned failedBuilds = 0;
    for (unsigned k = 1;; ++k) {
        SCOPED_TRACE(k);
        document.clear();
        ObexHeapFailAt(k);
        OsStatus status = Build(u"\\Docs\\");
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
        ASSERT_EQ(lines.size() + 1, full.size());
        size_t at = 0;
        while (at < lines.size() && lines[at] == full[at])
            ++at;
        EXPECT_GE(at, 4u) << "the header and the parent line stay";
        EXPECT_LT(at, full.size() - 1) << "the closing line stays";
        EXPECT_TRUE(std::equal(lines.begin() + long(at), lines.end(), full.begin() + long(at) + 1));
        ++entriesDropped;
    }
    EXPECT_GE(entriesDropped, 2u);
    EXPECT_EQ(failedBuilds, 2u) << "the first text block and the UTF-8 block";
}

TEST(TextAppendTest, GrowsByBlocksAndKeepsTheBufferWithoutMemory) {
    TextBuffer buffer = {nullptr, 0, 0};
    ASSERT_EQ(TextAppend(&buffer, u"0123456789"), OsOk);
    EXPECT_EQ(buffer.capacity, 4096u);
    EXPECT_EQ(buffer.used, 20u);

    ASSERT_EQ(TextAppend(&buffer, std::u16string(5000, u'x').c_str()), OsOk);
    EXPECT_EQ(buffer.capacity, 10020u) << "one step to what a larger append needs";
    ASSERT_EQ(TextAppend(&buffer, u"ab"), OsOk);
    EXPECT_EQ(buffer.capacity, 10020u + 4096u);
    EXPECT_EQ(buffer.used, 10024u);

    ObexHeapFailAt(1);
    EXPECT_EQ(TextAppend(&buffer, std::u16string(4000, u'z').c_str()), OsNoMemory);
    ObexHeapFailAt(0);
    EXPECT_EQ(buffer.used, 10024u);
    EXPECT_EQ(buffer.capacity, 10020u + 4096u);
    EXPECT_EQ(std::u16string(buffer.data, 10), u"0123456789");
    EXPECT_EQ(std::u16string(buffer.data + 5010, 2), u"ab");

    ASSERT_EQ(TextAppend(&buffer, u""), OsOk) << "an empty text needs no room";
    EXPECT_EQ(buffer.used, 10024u);
    ObexFree(buffer.data);
}

TEST(AppendEntryTest, FailedEntryLeavesNoTrace) {
    TextBuffer buffer = {nullptr, 0, 0};
    std::u16string filler(2040, u'.');
    ASSERT_EQ(TextAppend(&buffer, filler.c_str()), OsOk);  // 4080 of 4096 bytes used
    FakeOs os;
    os.timeFormat = FakeTimeFormat;
    DirEntry entry = Entry(u"a & b", 0, AllValid, 5);
    ObexHeapFailAt(1);
    EXPECT_EQ(ObexAppendEntry(&buffer, &entry), OsNoMemory);
    ObexHeapFailAt(0);
    EXPECT_EQ(buffer.used, 4080u);
    ASSERT_EQ(ObexAppendEntry(&buffer, &entry), OsOk);
    std::u16string line(buffer.data + 2040, (buffer.used - 4080) / 2);
    EXPECT_EQ(line, u"<file name=\"a &amp; b\" size=\"5\" created=\"20071120T143512Z\" "
                    u"accessed=\"20071120T143512Z\" modified=\"20071120T143512Z\"/>\n");
    ObexFree(buffer.data);
}

}  // namespace
