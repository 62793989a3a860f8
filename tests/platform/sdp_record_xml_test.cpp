// The service record as the XML document that a profile registration
// carries to bluetoothd.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdp_record_xml.h"
#include "service_record_fixture.h"

namespace {

// Passes binary service records to SdpRecordToXml and checks both its verdict and its output. A
// good record must give the exact document below, indentation and final newline included, while a
// refused one must leave the output string as it was. The malformed cases are made by cutting a
// good record short or by writing small ones by hand, and the text cases build a record around
// each string.
const char expectedRecord[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<record>
  <attribute id="0x0001">
    <sequence>
      <uuid value="0x1106" />
    </sequence>
  </attribute>
  <attribute id="0x0004">
    <sequence>
      <sequence>
        <uuid value="0x0100" />
      </sequence>
      <sequence>
        <uuid value="0x0003" />
        <uint8 value="0x0c" />
      </sequence>
      <sequence>
        <uuid value="0x0008" />
      </sequence>
    </sequence>
  </attribute>
  <attribute id="0x0006">
    <sequence>
      <uint16 value="0x656e" />
      <uint16 value="0x006a" />
      <uint16 value="0x0100" />
    </sequence>
  </attribute>
  <attribute id="0x0009">
    <sequence>
      <sequence>
        <uuid value="0x1106" />
        <uint16 value="0x0100" />
      </sequence>
    </sequence>
  </attribute>
  <attribute id="0x0100">
    <text value="File Transfer" />
  </attribute>
</record>
)";

// The string starts with a marker, so a caller can tell output that was never touched from output
// that was emptied or half written.
std::string Xml(const std::vector<uint8_t>& bytes, bool* ok) {
    std::string xml = "untouched";
    *ok = SdpRecordToXml(bytes.data(), static_cast<uint32_t>(bytes.size()), &xml);
    return xml;
}

TEST(SdpRecordXml, ServiceRecordWithItsChannel) {
    bool ok = false;
    // Channel 12 is the 0x0c in the expected document.
    EXPECT_EQ(Xml(ServiceRecordWithChannel(12), &ok), expectedRecord);
    EXPECT_TRUE(ok);
}

// Every cut of the record, and every change that leaves its grammar or
// brings in another element type, is refused without output.
TEST(SdpRecordXml, MalformedRecordsAreRefused) {
    const std::vector<uint8_t> record = ServiceRecordWithChannel(12);
    // Runs from the empty record to the one that lacks just its last byte; the whole record is
    // left out because it is valid.
    for (size_t cut = 0; cut < record.size(); cut++) {
        SCOPED_TRACE(cut);
        bool ok = true;
        EXPECT_EQ(Xml(std::vector<uint8_t>(record.begin(), record.begin() + cut), &ok), "untouched");
        EXPECT_FALSE(ok);
    }
    // Lengths agree with the bytes unless the length is what is being tested. In the last case the
    // outer 0x17 is 23: 3 bytes of attribute id and ten nested headers of 2 bytes each, so depth
    // alone is wrong. The inner sequence that is too long claims 4 bytes where 2 remain.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not a sequence", {0x09, 0x00, 0x01}},
        {"a byte after the record", {0x35, 0x03, 0x09, 0x00, 0x01, 0x08}},
        {"attribute without a value", {0x35, 0x03, 0x09, 0x00, 0x01}},
        {"attribute id of 8 bits", {0x35, 0x04, 0x08, 0x01, 0x08, 0x05}},
        {"uint32 value", {0x35, 0x08, 0x09, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x01}},
        {"uuid128 value", {0x35, 0x05, 0x09, 0x00, 0x01, 0x1C, 0x00}},
        {"sequence with a 16-bit length", {0x35, 0x07, 0x09, 0x00, 0x01, 0x36, 0x00, 0x01, 0x08}},
        {"inner sequence longer than its parent", {0x35, 0x07, 0x09, 0x00, 0x01, 0x35, 0x04, 0x08, 0x01}},
        {"nested too deep", {0x35, 0x17, 0x09, 0x00, 0x01, 0x35, 0x12, 0x35, 0x10, 0x35, 0x0E, 0x35, 0x0C,
                             0x35, 0x0A, 0x35, 0x08, 0x35, 0x06, 0x35, 0x04, 0x35, 0x02, 0x35, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        EXPECT_EQ(Xml(c.bytes, &ok), "untouched");
        EXPECT_FALSE(ok);
    }
}

TEST(SdpRecordXml, TextIsEscapedOrHex) {
    struct Case {
        std::vector<uint8_t> text;
        const char* element;
    } cases[] = {
        {{'a', '&', '<', '>', '"', '\''}, R"(<text value="a&amp;&lt;&gt;&quot;&apos;" />)"},
        {{0xC3, 0xA9, 0x0A}, R"(<text encoding="hex" value="c3a90a" />)"},
        {{}, R"(<text value="" />)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::vector<uint8_t> record = {0x35, 0, 0x09, 0x01, 0x00, 0x25, static_cast<uint8_t>(c.text.size())};
        record.insert(record.end(), c.text.begin(), c.text.end());
        // The length leaves out the two header bytes and is known only once the text is in: three
        // bytes of text make a record of 10 bytes, so 8 is stored.
        record[1] = static_cast<uint8_t>(record.size() - 2);
        bool ok = false;
        std::string xml = Xml(record, &ok);
        EXPECT_TRUE(ok);
        // The line breaks and four spaces in the search also pin the indentation and require the
        // element to have a line to itself.
        EXPECT_NE(xml.find(std::string("\n    ") + c.element + "\n"), std::string::npos) << xml;
    }
}

}  // namespace
