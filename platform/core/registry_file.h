// The registry store in memory and its REGEDIT4 text form. Only the
// local-machine root exists; key paths are relative to it, components joined
// by '\' without a leading or trailing one ("" is the root itself). Names of
// keys and values compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RegistryValue {
    std::u16string name;        // "" is the key's default value, "@" in the file
    uint32_t type;              // FvRegString, FvRegDword or any other number
    std::vector<uint8_t> data;  // as the API gives it: text with its NUL, numbers in host order
};

struct RegistryKey {
    std::u16string path;
    std::vector<RegistryValue> values;
};

// Every key of the store, each after its parent; the first is the root.
using RegistryKeys = std::vector<RegistryKey>;

bool RegistryNameEqual(const std::u16string& a, const std::u16string& b);
// Text that the file can hold as written: no lone surrogate, and for key
// names no control character either.
bool RegistryNameValid(const std::u16string& name, bool keyName);

// The key of that path, made with its parents when missing.
RegistryKey* RegistryKeyAdd(RegistryKeys* keys, const std::u16string& path);
RegistryKey* RegistryKeyFind(RegistryKeys* keys, const std::u16string& path);
// Replaces the value of the same name or adds it at the end.
void RegistryValuePut(RegistryKey* key, RegistryValue value);
RegistryValue* RegistryValueFind(RegistryKey* key, const std::u16string& name);

// Parses a REGEDIT4 document. Keys named in it get their parents too. On
// failure *errorLine is the number (from 1) of the line that could not be
// read, and *keys is left alone.
bool RegistryParse(const std::string& text, RegistryKeys* keys, int* errorLine);

// The document for the store: a section for every key that has values or no
// subkeys (parents of listed keys are implied).
std::string RegistryFormat(const RegistryKeys& keys);
