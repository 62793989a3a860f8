// REGEDIT4 reading and writing. A document is the line "REGEDIT4", then
// sections "[HKEY_LOCAL_MACHINE\path]" each followed by its values:
//   "Name"="text"            type 1, UTF-8 in the file, \\ \" \n \r \t escaped
//   "Name"=dword:0000002a    type 4
//   "Name"=hex:01,02         type 3; hex(N): for any other type N (hex digits)
// Blank lines and lines starting with ';' are skipped; a line ending in '\'
// inside a hex list continues on the next line.
#include "registry_file.h"

#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "fvplatform.h"
#include "text_utf8.h"

namespace {

const char RootName[] = "HKEY_LOCAL_MACHINE";

// ---- writing -----------------------------------------------------------------------

std::string Quote(const std::string& utf8) {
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
        if (c < 0x20 && c != u'\n' && c != u'\r' && c != u'\t')
            return false;
    }
    return TextToUtf8(text, utf8);
}

std::string HexList(const std::vector<uint8_t>& data) {
    std::string result;
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(byte, sizeof(byte), i == 0 ? "%02x" : ",%02x", data[i]);
        result += byte;
    }
    return result;
}

std::string ValueFormat(const RegistryValue& value) {
    std::string line;
    if (value.name.empty()) {
        line = "@";
    } else {
        std::string name;
        TextToUtf8(value.name, &name);  // names are checked when they are set
        line = Quote(name);
    }
    line += '=';
    std::string text;
    if (value.type == FvRegDword && value.data.size() == 4) {
        uint32_t number = 0;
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
    return line + "\n";
}

bool HasSubkey(const RegistryKeys& keys, const std::u16string& path) {
    for (const RegistryKey& key : keys) {
        if (path.empty()) {
            if (!key.path.empty())
                return true;
            continue;
        }
        if (key.path.size() > path.size() && key.path[path.size()] == u'\\' &&
            RegistryNameEqual(key.path.substr(0, path.size()), path))
            return true;
    }
    return false;
}

// ---- reading -----------------------------------------------------------------------

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads a quoted string at text[*at] (the opening quote) and moves past it.
bool QuotedRead(const std::string& text, size_t* at, std::string* out) {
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
            default: return false;
            }
            ++i;
        }
        result += c;
        ++i;
    }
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
        if (!QuotedRead(text, &at, &utf8) || !Trim(text.substr(at)).empty() || !TextFromUtf8(utf8, &utf16))
            return false;
        utf16 += u'\0';
        value->type = FvRegString;
        value->data.resize(utf16.size() * 2);
        memcpy(value->data.data(), utf16.data(), value->data.size());
        return true;
    }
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
        return HexNumberRead(text.substr(4, close - 4), &value->type) && HexListRead(text.substr(close + 2), &value->data);
    }
    return false;
}

// A line "name"=data or @=data.
bool ValueRead(const std::string& line, RegistryValue* value) {
    size_t at = 0;
    if (line[0] == '@') {
        value->name.clear();
        at = 1;
    } else {
        std::string name;
        if (!QuotedRead(line, &at, &name) || name.empty() || !TextFromUtf8(name, &value->name))
            return false;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at >= line.size() || line[at] != '=')
        return false;
    return DataRead(Trim(line.substr(at + 1)), value);
}

// "[HKEY_LOCAL_MACHINE\a\b]" to "a\b"; empty components are refused.
bool SectionRead(const std::string& line, std::u16string* path) {
    if (line.size() < 2 || line.back() != ']')
        return false;
    const std::string name = line.substr(1, line.size() - 2);
    const size_t rootLength = sizeof(RootName) - 1;
    std::u16string full;
    if (!TextFromUtf8(name, &full) || name.size() < rootLength)
        return false;
    std::u16string root;
    TextFromUtf8(RootName, &root);
    if (!RegistryNameEqual(full.substr(0, rootLength), root))
        return false;
    std::u16string rest = full.substr(rootLength);
    if (rest.empty()) {
        path->clear();
        return true;
    }
    if (rest[0] != u'\\' || rest.size() == 1 || rest.back() == u'\\' || rest.find(u"\\\\") != std::u16string::npos)
        return false;
    *path = rest.substr(1);
    return true;
}

}  // namespace

bool RegistryNameEqual(const std::u16string& a, const std::u16string& b) {
    return AsciiEqualNoCase<char16_t>(a, b);
}

RegistryKey* RegistryKeyAdd(RegistryKeys* keys, const std::u16string& path) {
    RegistryKey* found = RegistryKeyFind(keys, path);
    if (found != nullptr)
        return found;
    const size_t slash = path.find_last_of(u'\\');
    if (!path.empty())
        RegistryKeyAdd(keys, slash == std::u16string::npos ? std::u16string() : path.substr(0, slash));
    keys->push_back(RegistryKey{path, {}});
    return &keys->back();
}

void RegistryValuePut(RegistryKey* key, RegistryValue value) {
    for (RegistryValue& old : key->values) {
        if (RegistryNameEqual(old.name, value.name)) {
            old = std::move(value);
            return;
        }
    }
    key->values.push_back(std::move(value));
}

RegistryKey* RegistryKeyFind(RegistryKeys* keys, const std::u16string& path) {
    for (RegistryKey& key : *keys) {
        if (RegistryNameEqual(key.path, path))
            return &key;
    }
    return nullptr;
}

RegistryValue* RegistryValueFind(RegistryKey* key, const std::u16string& name) {
    for (RegistryValue& value : key->values) {
        if (RegistryNameEqual(value.name, name))
            return &value;
    }
    return nullptr;
}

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

bool RegistryParse(const std::string& text, RegistryKeys* keys, int* errorLine) {
    RegistryKeys result;
    result.push_back(RegistryKey{u"", {}});
    std::u16string section;
    bool inSection = false;
    bool headerSeen = false;
    size_t at = 0;
    int lineNumber = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        at = 3;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const int firstLine = lineNumber;
        // A hex list may go on over lines that end in a backslash.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && at < text.size()) {
            line.pop_back();
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string next = Trim(text.substr(at, end - at));
            while (!next.empty() && next.back() == '\r')
                next.pop_back();
            line += next;
            at = end + 1;
            ++lineNumber;
        }
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (!headerSeen) {
            if (line != "REGEDIT4") {
                *errorLine = firstLine;
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line[0] == '[') {
            if (!SectionRead(line, &section)) {
                *errorLine = firstLine;
                return false;
            }
            RegistryKeyAdd(&result, section);
            inSection = true;
            continue;
        }
        RegistryValue value{u"", 0, {}};
        if (!inSection || !ValueRead(line, &value)) {
            *errorLine = firstLine;
            return false;
        }
        RegistryValuePut(RegistryKeyAdd(&result, section), std::move(value));
    }
    if (!headerSeen) {
        *errorLine = lineNumber == 0 ? 1 : lineNumber;
        return false;
    }
    *keys = std::move(result);
    return true;
}

std::string RegistryFormat(const RegistryKeys& keys) {
    std::string text = "REGEDIT4\n";
    for (const RegistryKey& key : keys) {
        if (key.values.empty() && (key.path.empty() || HasSubkey(keys, key.path)))
            continue;
        std::string path;
        TextToUtf8(key.path, &path);  // paths are checked when keys are made
        text += "\n[";
        text += RootName;
        if (!path.empty())
            text += "\\" + path;
        text += "]\n";
        for (const RegistryValue& value : key.values)
            text += ValueFormat(value);
    }
    return text;
}
