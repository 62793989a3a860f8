// REGEDIT4 reading and writing. A document is the line "REGEDIT4", then
// sections "[HKEY_LOCAL_MACHINE\path]" each followed by its values:
//   "Name"="text"            type 1, UTF-8 in the file, \\ \" \n \r \t escaped
//   "Name"=dword:0000002a    type 4
//   "Name"=hex:01,02         type 3; hex(N): for any other type N (hex digits)
// Blank lines and lines starting with ';' are skipped. A hex list may go on
// over lines that end in '\'; a comment never does, whatever it ends in.
#include "registry_file.h"

#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "fvplatform.h"
#include "text_utf8.h"

namespace {

// Parses registry text into a RegistryDocument and formats it back, copying byte for byte what no
// change touches. RegistryParse stores the byte span of each line in lines, and values and keys
// remember indexes into it. RegistryFormat walks these spans, copies them from document.text and
// writes anew just the lines of changed values. Keys stand in one vector and refer to each other
// by index, with the root at 0. RegistryKeyAdd and RegistryValuePut alter the keys but not text or
// lines, so line indexes fit the formatted output only after it is parsed again.
const char RootName[] = "HKEY_LOCAL_MACHINE";

// ---- writing -----------------------------------------------------------------------

std::string Quote(const std::string& utf8) {
    // Going byte by byte works on UTF-8, since bytes of a multibyte character are never equal to
    // these ASCII ones. QuotedRead undoes exactly these five escapes, so both lists must change
    // together.
    std::string result = "\"";
    for (char c : utf8) {
        switch (c) {
        case '\\': result += "\\\\"; break;
        case '"': result += "\\\""; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        default: result += c; break;
        }
    }
    return result + "\"";
}

// Text that reads back as the same bytes: even length, one NUL at the end
// and none before, no lone surrogate, no control character we do not escape.
bool StringQuotable(const std::vector<uint8_t>& data, std::string* utf8) {
    // Empty data is refused because "" reads back as two bytes, the NUL that DataRead adds. What
    // is refused here ValueLine writes as hex(1): instead, so no byte is lost.
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    std::u16string text(data.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = 0;
        memcpy(&c, &data[i * 2], 2);
        text[i] = c;
    }
    if (text.back() != u'\0')
        return false;
    text.pop_back();
    for (char16_t c : text) {
        // A NUL before the end is below 0x20 too, so this test also refuses embedded NULs.
        if (c < 0x20 && c != u'\n' && c != u'\r' && c != u'\t')
            return false;
    }
    return TextToUtf8(text, utf8);
}

// The bytes 1 and 2 give "01,02"; empty data gives an empty list, which HexListRead takes back as
// no bytes.
std::string HexList(const std::vector<uint8_t>& data) {
    std::string result;
    // Just room for a comma, two digits and the closing NUL.
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(byte, sizeof(byte), i == 0 ? "%02x" : ",%02x", data[i]);
        result += byte;
    }
    return result;
}

// Picks the readable form only when it gives back the same type and bytes, and a hex form
// otherwise: a dword of 3 bytes becomes hex(4): with three items. The result is one line without a
// line end, however long the list.
std::string ValueLine(const RegistryValue& value) {
    std::string line;
    // The empty name needs '@', because NameRead refuses a quoted empty name.
    if (value.name.empty()) {
        line += '@';
    } else {
        std::string name;
        TextToUtf8(value.name, &name);  // names are checked when they are set
        line = Quote(name);
    }
    line += '=';
    std::string text;
    if (value.type == FvRegDword && value.data.size() == 4) {
        uint32_t number = 0;
        // Copied in the machine's byte order, as DataRead does on the way back.
        memcpy(&number, value.data.data(), 4);
        char digits[16];
        snprintf(digits, sizeof(digits), "dword:%08x", number);
        line += digits;
    } else if (value.type == FvRegString && StringQuotable(value.data, &text)) {
        line += Quote(text);
    } else if (value.type == 3) {
        line += "hex:" + HexList(value.data);
    } else {
        char prefix[24];
        snprintf(prefix, sizeof(prefix), "hex(%x):", value.type);
        line += prefix + HexList(value.data);
    }
    return line;
}

// The line end that new lines get: the one the document's first line has.
std::string NewlineOf(const std::string& text) {
    // Text without a line end, the empty document included, gets "\n".
    const size_t end = text.find('\n');
    return end != std::string::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

void LineEnd(std::string* out, const std::string& newline) {
    // A file's last line may lack its line end; without this the next line written would be glued
    // to it.
    if (!out->empty() && out->back() != '\n')
        *out += newline;
}

// ---- reading -----------------------------------------------------------------------

std::string Trim(const std::string& text) {
    // '\r' counts as blank, so files with CR LF line ends parse like those with LF.
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Reads a quoted string at text[*at] (the opening quote) and moves past it.
bool QuotedRead(const std::string& text, size_t* at, std::string* out) {
    // On failure *at and *out stay as they were.
    if (*at >= text.size() || text[*at] != '"')
        return false;
    std::string result;
    size_t i = *at + 1;
    while (i < text.size() && text[i] != '"') {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size())
                return false;
            switch (text[i + 1]) {
            case '\\': c = '\\'; break;
            case '"': c = '"'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            // An unknown escape refuses the whole string: "C:\dir" must be written "C:\\dir".
            default: return false;
            }
            // Steps over the escaped character, so that an escaped quote does not end the string.
            ++i;
        }
        result += c;
        ++i;
    }
    // The text ended before a closing quote.
    if (i >= text.size())
        return false;
    *at = i + 1;
    *out = result;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool HexNumberRead(const std::string& text, uint32_t* number) {
    // Eight digits fill 32 bits, so the shift below cannot lose any. Fewer are accepted: "2a"
    // gives 2, then 2 * 16 + 10 = 42.
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t result = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        result = (result << 4) | static_cast<uint32_t>(digit);
    }
    *number = result;
    return true;
}

// For "01,02" the first round takes "01" up to the comma at 2 and goes on at 3; the second finds
// no comma, takes "02" up to the end at 5 and leaves i at 6, which ends the loop. An empty list is
// valid and gives no bytes.
bool HexListRead(const std::string& text, std::vector<uint8_t>* out) {
    std::vector<uint8_t> result;
    const std::string list = Trim(text);
    size_t i = 0;
    while (i < list.size()) {
        size_t comma = list.find(',', i);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = Trim(list.substr(i, comma - i));
        uint32_t byte = 0;
        // Two digits at most keep the number within a byte. An empty item, as in "01,,02", fails
        // in HexNumberRead.
        if (item.size() > 2 || !HexNumberRead(item, &byte))
            return false;
        result.push_back(static_cast<uint8_t>(byte));
        i = comma + 1;
        if (comma + 1 == list.size())
            return false;  // a trailing comma
    }
    *out = result;
    return true;
}

// The data after '=': a quoted string, dword:, hex: or hex(N):.
bool DataRead(const std::string& text, RegistryValue* value) {
    if (!text.empty() && text[0] == '"') {
        size_t at = 0;
        std::string utf8;
        std::u16string utf16;
        // Only blanks may follow the closing quote.
        if (!QuotedRead(text, &at, &utf8) || !Trim(text.substr(at)).empty() || !TextFromUtf8(utf8, &utf16))
            return false;
        // The file does not show the closing NUL; StringQuotable takes it off before writing and
        // it is put back here.
        utf16 += u'\0';
        value->type = FvRegString;
        value->data.resize(utf16.size() * 2);
        memcpy(value->data.data(), utf16.data(), value->data.size());
        return true;
    }
    // The prefixes are matched in lower case only, the way ValueLine writes them.
    if (text.compare(0, 6, "dword:") == 0) {
        uint32_t number = 0;
        if (!HexNumberRead(Trim(text.substr(6)), &number))
            return false;
        value->type = FvRegDword;
        value->data.resize(4);
        memcpy(value->data.data(), &number, 4);
        return true;
    }
    if (text.compare(0, 4, "hex:") == 0) {
        value->type = 3;
        return HexListRead(text.substr(4), &value->data);
    }
    if (text.compare(0, 4, "hex(") == 0) {
        const size_t close = text.find("):");
        if (close == std::string::npos)
            return false;
        // N is read as hex, so hex(10): is type 16. An empty N is refused by HexNumberRead.
        return HexNumberRead(text.substr(4, close - 4), &value->type) && HexListRead(text.substr(close + 2), &value->data);
    }
    return false;
}

// The name of a line "name"=data or @=data; *at moves to the data.
bool NameRead(const std::string& line, size_t* at, std::u16string* name) {
    size_t i = 0;
    if (!line.empty() && line[0] == '@') {
        name->clear();
        i = 1;
    } else {
        std::string utf8;
        // A quoted empty name is refused; '@' is the one way to write it.
        if (!QuotedRead(line, &i, &utf8) || utf8.empty() || !TextFromUtf8(utf8, name))
            return false;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != '=')
        return false;
    ++i;
    // Nothing may follow the '=': *at is then the line's size, which callers can still pass to
    // substr and compare.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    *at = i;
    return true;
}

bool ValueRead(const std::string& line, RegistryValue* value) {
    size_t at = 0;
    return NameRead(line, &at, &value->name) && DataRead(Trim(line.substr(at)), value);
}

// A value line whose hex list goes on at the next line.
bool HexListContinues(const std::string& line) {
    // The backslash alone proves nothing: a comment or a broken string can end in one too. The
    // line must also have a readable name and data that starts with "hex", which covers hex: and
    // hex(N):.
    if (line.empty() || line.back() != '\\')
        return false;
    size_t at = 0;
    std::u16string name;
    return NameRead(line, &at, &name) && line.compare(at, 3, "hex") == 0;
}

// "[HKEY_LOCAL_MACHINE\a\b]" to "a\b"; empty components are refused.
bool SectionRead(const std::string& line, std::u16string* path) {
    // The caller has seen the opening '['; only the end is checked here.
    if (line.size() < 2 || line.back() != ']')
        return false;
    const std::string name = line.substr(1, line.size() - 2);
    // sizeof counts the closing NUL, so this is 18.
    const size_t rootLength = sizeof(RootName) - 1;
    std::u16string full;
    if (!TextFromUtf8(name, &full) || name.size() < rootLength)
        return false;
    std::u16string root;
    TextFromUtf8(RootName, &root);
    if (!RegistryNameEqual(full.substr(0, rootLength), root))
        return false;
    // The root name has just matched, so full is at least this long and substr cannot throw.
    std::u16string rest = full.substr(rootLength);
    if (rest.empty()) {
        path->clear();
        return true;
    }
    // The first test refuses a longer root name such as HKEY_LOCAL_MACHINES, where no '\' follows
    // the root.
    if (rest[0] != u'\\' || rest.size() == 1 || rest.back() == u'\\' || rest.find(u"\\\\") != std::u16string::npos)
        return false;
    *path = rest.substr(1);
    return true;
}

// Stores a value in its key, in place of one of the same name.
void ValueStore(RegistryKey* key, RegistryValue value) {
    // A name that stands twice in a key's lines keeps its first position in values but takes the
    // later data and line. A later change thus rewrites the line that wins on reading. valueIndex
    // holds positions, so values must not be removed or reordered without updating it.
    const auto found = key->valueIndex.find(value.name);
    if (found != key->valueIndex.end()) {
        key->values[found->second] = std::move(value);
        return;
    }
    // The name is copied into the index before the next line moves the value away.
    key->valueIndex.emplace(value.name, key->values.size());
    key->values.push_back(std::move(value));
}

// The component of path at *start; *start moves past it and its '\\'.
std::u16string ComponentNext(const std::u16string& path, size_t* start) {
    // With "a\b" the first call gives "a" and moves *start to 2, the second gives "b" and moves it
    // to 4. That is beyond the size, which is why callers loop while start is less than the size.
    size_t end = path.find(u'\\', *start);
    if (end == std::u16string::npos)
        end = path.size();
    std::u16string name = path.substr(*start, end - *start);
    *start = end + 1;
    return name;
}

// Counts separators plus one, "a\b\c" giving 3, so it relies on paths without empty components.
// The root's empty path has depth 0.
size_t ComponentCount(const std::u16string& path) {
    if (path.empty())
        return 0;
    size_t count = 1;
    for (char16_t c : path)
        count += c == u'\\';
    return count;
}

// Returns false so that a caller can report and leave in one statement. With an empty reason the
// store's message says "cannot be read".
bool Refuse(RegistryParseError* error, int line, const std::string& reason) {
    *error = RegistryParseError{line, reason};
    return false;
}

}  // namespace

// Compares code units after AsciiLower; when one name begins with the other, the shorter sorts
// first. It must treat the same names as equal as RegistryNameEqual does, or lookups and
// comparisons would disagree.
bool RegistryNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const char16_t x = AsciiLower(a[i]);
        const char16_t y = AsciiLower(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool RegistryNameEqual(const std::u16string& a, const std::u16string& b) {
    return AsciiEqualNoCase<char16_t>(a, b);
}

// A section line has no escapes, so a line break in a key name would split it; hence the stricter
// test for keys. Value names are quoted, and Quote escapes their line breaks. An empty name
// passes.
bool RegistryNameValid(const std::u16string& name, bool keyName) {
    std::string utf8;
    if (!TextToUtf8(name, &utf8))
        return false;
    if (keyName) {
        for (char16_t c : name) {
            if (c < 0x20)
                return false;
        }
    }
    return true;
}

RegistryDocument RegistryDocumentEmpty() {
    RegistryDocument document;
    // The root names itself as its parent, so a climb must stop at index 0 as RegistryKeyPath
    // does.
    document.keys.push_back(RegistryKey{u"", 0, RegistryNone, {}, {}, {}, {}});
    return document;
}

size_t RegistryKeyFind(const RegistryDocument& document, const std::u16string& path) {
    size_t key = 0;
    // ComponentNext moves start, so the loop has no step of its own. An empty path skips the loop
    // and finds the root.
    for (size_t start = 0; start < path.size();) {
        const RegistryKey& parent = document.keys[key];
        const auto found = parent.childIndex.find(ComponentNext(path, &start));
        if (found == parent.childIndex.end())
            return RegistryNone;
        key = found->second;
    }
    return key;
}

// Makes each missing key on the way: with only "a" there, "a\b\c" adds b and c. A path that exists
// already just gives its index.
size_t RegistryKeyAdd(RegistryDocument* document, const std::u16string& path) {
    size_t key = 0;
    for (size_t start = 0; start < path.size();) {
        std::u16string name = ComponentNext(path, &start);
        const auto found = document->keys[key].childIndex.find(name);
        if (found != document->keys[key].childIndex.end()) {
            key = found->second;
            continue;
        }
        // Keys are reached by index each time, since push_back may move the vector and leave
        // references dangling.
        const size_t made = document->keys.size();
        document->keys[key].children.push_back(made);
        // The index copies the name before the next line moves it into the new key.
        document->keys[key].childIndex.emplace(name, made);
        document->keys.push_back(RegistryKey{std::move(name), key, RegistryNone, {}, {}, {}, {}});
        key = made;
    }
    return key;
}

std::u16string RegistryKeyPath(const RegistryDocument& document, size_t key) {
    std::vector<size_t> chain;
    // Climbs from the key to the root, so the names are collected last first and joined in reverse
    // below.
    for (size_t at = key; at != 0; at = document.keys[at].parent)
        chain.push_back(at);
    std::u16string path;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (!path.empty())
            path += u'\\';
        path += document.keys[*at].name;
    }
    return path;
}

bool RegistryPathFits(const std::u16string& path) {
    std::string utf8;
    // The size is that of the whole section line: sizeof(RootName) is 19, its NUL standing for the
    // '\' after the root, and 2 is for the brackets. "a\b" needs 3 + 19 + 2 = 24 bytes.
    return ComponentCount(path) <= RegistryDepthMax && TextToUtf8(path, &utf8) &&
           utf8.size() + sizeof(RootName) + 2 <= RegistryLineMax;
}

void RegistryValuePut(RegistryKey* key, RegistryValue value) {
    value.changed = true;
    value.line = RegistryNone;
    // The old line must be looked up before ValueStore overwrites the value. A value without a
    // line is new to the file, and RegistryFormat appends it to its key.
    RegistryValue* old = RegistryValueFind(key, value.name);
    if (old != nullptr)
        value.line = old->line;  // rewritten where it stands
    ValueStore(key, std::move(value));
}

// The pointer leads into the key's values and holds only until one is added.
RegistryValue* RegistryValueFind(RegistryKey* key, const std::u16string& name) {
    const auto found = key->valueIndex.find(name);
    return found == key->valueIndex.end() ? nullptr : &key->values[found->second];
}

// Lets a caller refuse a value whose line RegistryParse would later find too long.
size_t RegistryValueLineSize(const RegistryValue& value) {
    return ValueLine(value).size();
}

bool RegistryParse(const std::string& text, RegistryDocument* document, RegistryParseError* error) {
    const std::string tooLong = "is longer than " + std::to_string(RegistryLineMax) + " bytes";
    // Built apart and moved out at the end, so a refused text leaves *document as it was.
    RegistryDocument result = RegistryDocumentEmpty();
    size_t section = RegistryNone;
    bool headerSeen = false;
    int lineNumber = 0;
    size_t begin = 0;  // of the line in the document, the byte order mark included
    // The mark is skipped for reading, but begin stays 0, so it belongs to the first line's span
    // and is copied on saving.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size()) {
        size_t next = text.find('\n', at);
        next = next == std::string::npos ? text.size() : next + 1;
        ++lineNumber;
        const int firstLine = lineNumber;
        // The 2 leaves room for CR LF; the exact limit is tested on the trimmed line below.
        if (next - at > RegistryLineMax + 2)
            return Refuse(error, firstLine, tooLong);
        std::string line = Trim(text.substr(at, next - at - (text[next - 1] == '\n' ? 1 : 0)));
        // Whether a value is a hex list shows on its first line alone.
        bool continued = HexListContinues(line);
        // At the end of the text a last '\' stays on the line, and HexListRead then refuses it.
        while (continued && next < text.size()) {
            line.pop_back();
            size_t after = text.find('\n', next);
            after = after == std::string::npos ? text.size() : after + 1;
            if (after - next > RegistryLineMax + 2)
                return Refuse(error, firstLine, tooLong);
            line += Trim(text.substr(next, after - next - (text[after - 1] == '\n' ? 1 : 0)));
            next = after;
            ++lineNumber;
            // Tested in each round, so that many short lines cannot build up an endless one.
            if (line.size() > RegistryLineMax)
                return Refuse(error, firstLine, tooLong);
            continued = !line.empty() && line.back() == '\\';
        }
        if (line.size() > RegistryLineMax)
            return Refuse(error, firstLine, tooLong);
        // One span covers all lines of a continued list, so a rewritten value replaces the whole
        // list. Blank lines and comments get spans too, or RegistryFormat would drop them.
        result.lines.emplace_back(begin, next);
        const size_t lineIndex = result.lines.size() - 1;
        begin = next;
        at = next;
        if (line.empty() || line[0] == ';')
            continue;
        if (!headerSeen) {
            // Only blank lines and comments may come before the header.
            if (line != "REGEDIT4")
                return Refuse(error, firstLine, "");
            headerSeen = true;
            continue;
        }
        if (line[0] == '[') {
            std::u16string path;
            if (!SectionRead(line, &path))
                return Refuse(error, firstLine, "");
            if (ComponentCount(path) > RegistryDepthMax)
                return Refuse(error, firstLine, "names a key more than " + std::to_string(RegistryDepthMax) + " levels deep");
            // A section that appears twice leads to the same key, whose values are merged;
            // lastLine then points into the later one.
            section = RegistryKeyAdd(&result, path);
            result.keys[section].lastLine = lineIndex;
            continue;
        }
        RegistryValue value{u"", 0, {}, lineIndex, false};
        // A value before the first section has no key to go to.
        if (section == RegistryNone || !ValueRead(line, &value))
            return Refuse(error, firstLine, "");
        ValueStore(&result.keys[section], std::move(value));
        // New values will follow the key's last value, ahead of blank lines or comments that come
        // after it.
        result.keys[section].lastLine = lineIndex;
    }
    if (!headerSeen)
        return Refuse(error, lineNumber == 0 ? 1 : lineNumber, "");
    result.text = text;
    *document = std::move(result);
    return true;
}

std::string RegistryFormat(const RegistryDocument& document) {
    const std::string& text = document.text;
    const std::string newline = NewlineOf(text);
    // Lines written anew, and the key whose new values follow a line.
    std::vector<const RegistryValue*> rewritten(document.lines.size(), nullptr);
    std::vector<size_t> extended(document.lines.size(), RegistryNone);
    for (size_t k = 0; k < document.keys.size(); ++k) {
        const RegistryKey& key = document.keys[k];
        for (const RegistryValue& value : key.values) {
            // Keys that have no line in the file are left to the last loop.
            if (value.line == RegistryNone && key.lastLine != RegistryNone)
                extended[key.lastLine] = k;
            else if (value.line != RegistryNone && value.changed)
                rewritten[value.line] = &value;
        }
    }
    std::string out;
    out.reserve(text.size() + 256);
    // Without lines there was no text to copy, so the header must be made.
    if (document.lines.empty())
        out = "REGEDIT4" + newline;
    for (size_t i = 0; i < document.lines.size(); ++i) {
        const size_t begin = document.lines[i].first;
        const size_t end = document.lines[i].second;
        if (rewritten[i] != nullptr) {
            out += ValueLine(*rewritten[i]);
            // A rewritten line keeps its own CR LF; otherwise it gets the document's line end,
            // even where the old last line had none.
            if (end - begin >= 2 && text[end - 2] == '\r' && text[end - 1] == '\n')
                out += "\r\n";
            else
                out += newline;
        } else {
            out.append(text, begin, end - begin);
        }
        if (extended[i] == RegistryNone)
            continue;
        LineEnd(&out, newline);
        // These are the values without a line, in the order they were added.
        for (const RegistryValue& value : document.keys[extended[i]].values) {
            if (value.line == RegistryNone)
                out += ValueLine(value) + newline;
        }
    }
    // Keys without a section of their own: those with values, and empty
    // ones that no subkey implies.
    for (size_t k = 0; k < document.keys.size(); ++k) {
        const RegistryKey& key = document.keys[k];
        // After adding "a\b" to an empty document only the section of a\b is written, as reading
        // it makes a again. The root gets a section only for values.
        if (key.lastLine != RegistryNone || (key.values.empty() && (k == 0 || !key.children.empty())))
            continue;
        std::string path;
        TextToUtf8(RegistryKeyPath(document, k), &path);  // paths are checked when keys are made
        LineEnd(&out, newline);
        out += newline + "[" + RootName + (path.empty() ? "" : "\\" + path) + "]" + newline;
        // No line of such a key was parsed, so its values are all new.
        for (const RegistryValue& value : key.values)
            out += ValueLine(value) + newline;
    }
    return out;
}
