// The registry store in memory and its REGEDIT4 text form. Only the
// local-machine root exists; key paths are relative to it, components joined
// by '\' without a leading or trailing one ("" is the root itself). Names of
// keys and values compare without regard to ASCII case.
//
// The document keeps the text it was read from, line by line. Writing it out
// again copies every line as it was, comments and blank lines included, and
// writes anew only the lines of values changed since it was read; new values
// go after the last line of their key's last section, new keys at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What no real file reaches; a file beyond them is refused at the line.
constexpr size_t RegistryDepthMax = 512;       // components of a key path
constexpr size_t RegistryLineMax = 1 << 20;    // bytes of a line, its continuation lines included
constexpr size_t RegistryNone = static_cast<size_t>(-1);

struct RegistryNameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct RegistryValue {
    std::u16string name;        // "" is the key's default value, "@" in the file
    uint32_t type;              // FvRegString, FvRegDword or any other number
    std::vector<uint8_t> data;  // as the API gives it: text with its NUL, numbers in host order
    size_t line;                // the line that defines it, RegistryNone for a new value
    bool changed;               // set since the document was read: its line is written anew
};

struct RegistryKey {
    std::u16string name;   // its own component; "" for the root
    size_t parent;         // index in the document's keys; the root is its own parent
    size_t lastLine;       // the last line of its last section, RegistryNone without one
    std::vector<size_t> children;  // subkeys in the order met or made
    std::vector<RegistryValue> values;  // in the order met or made
    // Subkeys and values by name, so that neither reading a file nor a call
    // walks a list.
    std::map<std::u16string, size_t, RegistryNameLess> childIndex;
    std::map<std::u16string, size_t, RegistryNameLess> valueIndex;
};

struct RegistryDocument {
    std::string text;  // the file as read; "" for none
    // Begin and end of each line in text, its line end included; a hex list
    // continued over lines is one.
    std::vector<std::pair<size_t, size_t>> lines;
    std::vector<RegistryKey> keys;  // keys[0] is the root; each after its parent
};

// Why a document cannot be read: its line (from 1) and, for a limit, which.
struct RegistryParseError {
    int line;
    std::string reason;  // "" when the line is simply not REGEDIT4
};

bool RegistryNameEqual(const std::u16string& a, const std::u16string& b);
// Text that the file can hold as written: no lone surrogate, and for key
// names no control character either.
bool RegistryNameValid(const std::u16string& name, bool keyName);

// A document without a file: the root key alone.
RegistryDocument RegistryDocumentEmpty();

// The index of the key of that path, RegistryNone when missing.
size_t RegistryKeyFind(const RegistryDocument& document, const std::u16string& path);
// The key of that path, made with its parents when missing.
size_t RegistryKeyAdd(RegistryDocument* document, const std::u16string& path);
std::u16string RegistryKeyPath(const RegistryDocument& document, size_t key);
// A path that the file can hold: within the depth and its section line
// within the line limit.
bool RegistryPathFits(const std::u16string& path);

// Replaces the value of the same name or adds it at the end, marked changed.
void RegistryValuePut(RegistryKey* key, RegistryValue value);
RegistryValue* RegistryValueFind(RegistryKey* key, const std::u16string& name);
// The bytes of the line that the value makes in the file.
size_t RegistryValueLineSize(const RegistryValue& value);

// Parses a REGEDIT4 document. Keys named in it get their parents too. On
// failure *error names the line, and *document is left alone.
bool RegistryParse(const std::string& text, RegistryDocument* document, RegistryParseError* error);

// The document's text with its changes: unchanged lines as they were read.
std::string RegistryFormat(const RegistryDocument& document);
