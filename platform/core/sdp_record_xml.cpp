// SDP data elements (a descriptor byte, then the data) to bluetoothd's XML
// record format. The descriptor's upper five bits are the type, the lower
// three the size index; numbers are big-endian.
#include "sdp_record_xml.h"

#include <cstdio>
#include <utility>

namespace {

// Turns a record's bytes into XML in one forward pass. SdpRecordToXml opens the outer sequence and
// walks its id and value pairs; ElementAppend writes each value and calls itself for nested
// sequences. Both draw bytes through Take from a Reader that moves past what it hands out, so the
// order of calls is the order of the bytes. The XML grows in a string local to SdpRecordToXml and
// reaches the caller only after the last pair, so text left half-written by a failure is dropped.
constexpr uint8_t ElementUint8 = 0x08;
constexpr uint8_t ElementUint16 = 0x09;
constexpr uint8_t ElementUuid16 = 0x19;
constexpr uint8_t ElementText8 = 0x25;
// 0x35 is type 6 with size index 5, one length byte before the data; 0x19 is type 3 with size
// index 1, two data bytes.
constexpr uint8_t ElementSequence8 = 0x35;
// Bounds the recursion of ElementAppend: attribute values start at depth 2, so seven levels pass
// and an element at depth 9 is refused.
constexpr int MaxDepth = 8;  // the record nests three deep

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
};

// Checks the count against the bytes left before moving, so at never passes end and the difference
// never goes negative. On failure neither the reader nor *bytes changes; a count of 0 succeeds
// even at the end.
bool Take(Reader* reader, uint32_t count, const uint8_t** bytes) {
    if (static_cast<uint32_t>(reader->end - reader->at) < count) {
        return false;
    }
    *bytes = reader->at;
    reader->at += count;
    return true;
}

void Indent(int depth, std::string* out) {
    out->append(static_cast<size_t>(2 * depth), ' ');
}

// Pads with zeros to at least digits places: 1 with 4 digits gives 0x0001.
void HexAppend(uint32_t value, int digits, std::string* out) {
    char text[16];
    snprintf(text, sizeof(text), "0x%0*x", digits, value);
    out->append(text);
}

// Text that is printable ASCII goes in as it is, with XML's five special
// characters escaped; anything else as hex, which bluetoothd decodes.
void TextAppend(const uint8_t* bytes, uint32_t count, int depth, std::string* out) {
    // One byte outside the printable range turns the whole text to hex: "A" followed by a NUL
    // becomes 4100. Empty text counts as plain.
    bool plain = true;
    for (uint32_t i = 0; i < count; i++) {
        plain = plain && bytes[i] >= 0x20 && bytes[i] < 0x7F;
    }
    Indent(depth, out);
    if (!plain) {
        out->append("<text encoding=\"hex\" value=\"");
        for (uint32_t i = 0; i < count; i++) {
            char pair[3];
            snprintf(pair, sizeof(pair), "%02x", bytes[i]);
            out->append(pair);
        }
        out->append("\" />\n");
        return;
    }
    out->append("<text value=\"");
    for (uint32_t i = 0; i < count; i++) {
        switch (bytes[i]) {
        case '&': out->append("&amp;"); break;
        case '<': out->append("&lt;"); break;
        case '>': out->append("&gt;"); break;
        case '"': out->append("&quot;"); break;
        case '\'': out->append("&apos;"); break;
        default: out->push_back(static_cast<char>(bytes[i]));
        }
    }
    out->append("\" />\n");
}

bool ElementAppend(Reader* reader, int depth, std::string* out) {
    const uint8_t* descriptor;
    const uint8_t* data;
    if (depth > MaxDepth || !Take(reader, 1, &descriptor)) {
        return false;
    }
    switch (descriptor[0]) {
    case ElementUint8:
        if (!Take(reader, 1, &data)) {
            return false;
        }
        Indent(depth, out);
        out->append("<uint8 value=\"");
        HexAppend(data[0], 2, out);
        out->append("\" />\n");
        return true;
    case ElementUint16:
    case ElementUuid16:
        if (!Take(reader, 2, &data)) {
            return false;
        }
        Indent(depth, out);
        out->append(descriptor[0] == ElementUint16 ? "<uint16 value=\"" : "<uuid value=\"");
        HexAppend(static_cast<uint32_t>(data[0]) << 8 | data[1], 4, out);
        out->append("\" />\n");
        return true;
    case ElementText8: {
        const uint8_t* size;
        if (!Take(reader, 1, &size) || !Take(reader, size[0], &data)) {
            return false;
        }
        TextAppend(data, size[0], depth, out);
        return true;
    }
    case ElementSequence8: {
        const uint8_t* size;
        if (!Take(reader, 1, &size) || !Take(reader, size[0], &data)) {
            return false;
        }
        Indent(depth, out);
        out->append("<sequence>\n");
        // The outer reader is already past this sequence, and the inner one ends with it, so a
        // nested element cannot run on into its parent's bytes.
        Reader inner{data, data + size[0]};
        while (inner.at < inner.end) {
            if (!ElementAppend(&inner, depth + 1, out)) {
                return false;
            }
        }
        Indent(depth, out);
        out->append("</sequence>\n");
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// The outer length is a single byte, so a record of more than 257 bytes always fails.
bool SdpRecordToXml(const uint8_t* record, uint32_t length, std::string* xml) {
    Reader whole{record, record + length};
    const uint8_t* descriptor;
    const uint8_t* size;
    const uint8_t* pairs;
    // One sequence that the record's bytes end with.
    if (!Take(&whole, 1, &descriptor) || descriptor[0] != ElementSequence8 || !Take(&whole, 1, &size) ||
        !Take(&whole, size[0], &pairs) || whole.at != whole.end) {
        return false;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<record>\n";
    Reader reader{pairs, pairs + size[0]};
    while (reader.at < reader.end) {
        const uint8_t* id;
        // The id is itself an element: 09 00 01 gives id 0x0001.
        if (!Take(&reader, 1, &descriptor) || descriptor[0] != ElementUint16 || !Take(&reader, 2, &id)) {
            return false;
        }
        Indent(1, &out);
        out.append("<attribute id=\"");
        HexAppend(static_cast<uint32_t>(id[0]) << 8 | id[1], 4, &out);
        out.append("\">\n");
        if (reader.at == reader.end || !ElementAppend(&reader, 2, &out)) {
            return false;
        }
        Indent(1, &out);
        out.append("</attribute>\n");
    }
    out.append("</record>\n");
    *xml = std::move(out);
    return true;
}
