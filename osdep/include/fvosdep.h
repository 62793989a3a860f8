// The platform layer's binary interface: status codes, records and the
// ordinal table that libFVOSDEP.so exports as its only symbol.
//
// Host text is NUL-terminated UTF-16 (char16_t) in host byte order; paths use
// the backslash as separator and end with one ("\Docs\a.txt\" names the file
// a.txt in \Docs\).
#pragma once

#include <cstdint>

using OsStatus = int32_t;

enum : OsStatus {
    OsOk = 0,            // success
    OsNoMemory = 1,      // memory exhausted; also room too small for OsTextFromWire
    OsNotFound = 4,      // no such file, folder or path; no further entry
    OsDiskFull = 5,      // no space left on the storage
    OsNotEmpty = 6,      // a folder to be removed still has entries
    OsExists = 7,        // the object to be created exists already
    OsAccessDenied = 8,  // not allowed; also every failure to open a file
    OsBadArgument = 9,   // malformed input or missing argument; short read/write
    OsFailed = 10,       // any other failure
};  // 2 and 3 are never used

// 100-nanosecond intervals since 1 January 1601, low half first.
struct FileTime {
    uint32_t low;
    uint32_t high;
};

enum : uint32_t {
    DirValidSize = 1u << 0,
    DirValidCreated = 1u << 1,
    DirValidAccessed = 1u << 2,
    DirValidModified = 1u << 3,
};

enum : uint32_t {
    DirAttrFolder = 1u << 0,
    DirAttrReadOnly = 1u << 1,
};

struct DirEntry {
    uint32_t validFields;  // DirValid* bits: which fields below hold values
    uint32_t attributes;   // DirAttr* bits
    uint32_t size;         // bytes; written only when DirValidSize is set
    FileTime created;
    FileTime accessed;
    FileTime modified;
    char16_t name[260];    // own name without path, NUL-terminated
};

enum : uint32_t {
    OpenRead = 16,   // existing file, read and update ("r+b")
    OpenWrite = 35,  // create or truncate, write and read ("w+b")
};

struct OsFile;  // an open file; owned by the caller until OsFileClose
struct OsList;  // an open enumeration; owned by the caller until OsListClose

extern "C" {
using OsTextFromWireFn = OsStatus (*)(const uint8_t* wire, uint32_t byteCount, char16_t* room, uint32_t* count);

// OsListEntrySize (ordinal 2, reserved and always 0 in earlier versions):
// the full 64-bit size in bytes of the entry that the last OsListNext of this
// enumeration handed out. DirEntry's 32-bit size field cannot hold a size of
// 4 GiB or more (OsListNext then leaves DirValidSize clear); this can.
// Ok with the size stored; NotFound, size unwritten, when there is no such
// entry (no OsListNext yet, or the last one gave anything but Ok) or the
// entry has no size (a folder); BadArgument when either argument is none.
// It makes no platform call and allocates nothing.
using OsListEntrySizeFn = OsStatus (*)(OsList* list, uint64_t* size);

using OsTextToUtf8Fn = OsStatus (*)(const char16_t* text, int32_t count, uint8_t* room, uint32_t* byteCount);
using OsFileOpenFn = OsStatus (*)(void* reserved, const char16_t* path, uint32_t mode, OsFile** handle);
using OsFileCloseFn = OsStatus (*)(OsFile* file);
using OsFileSizeFn = OsStatus (*)(OsFile* file, uint32_t* size);
using OsFileReadFn = OsStatus (*)(OsFile* file, void* destination, uint32_t n, uint32_t* count);
using OsFileWriteFn = OsStatus (*)(OsFile* file, const void* source, uint32_t n, uint32_t* count);
using OsFolderRemoveFn = OsStatus (*)(const char16_t* path);
using OsFolderCreateFn = OsStatus (*)(const char16_t* path);
using OsListOpenFn = OsStatus (*)(const char16_t* path, OsList** list);
using OsListNextFn = OsStatus (*)(OsList* list, DirEntry* entry);
using OsListCloseFn = OsStatus (*)(OsList* list);
using OsFileDeleteFn = OsStatus (*)(const char16_t* path);
using OsNameCheckFn = int32_t (*)(const char16_t* name, const char16_t* terminator);
using OsTimeFormatFn = int32_t (*)(const FileTime* time, char16_t* room);  // room of 32 characters
using OsReservedFn = int32_t (*)();

// Ordinals 1 to 20 in entries 1 to 20; entry 0 is null. Each entry holds the
// function address cast to void(*)(); cast it back to the type above.
using OsOrdinal = void (*)();
}

enum : int {
    OrdTextFromWire = 1,
    OrdListEntrySize = 2,
    OrdReserved3 = 3,
    OrdTextToUtf8 = 4,
    OrdFileOpen = 5,
    OrdFileClose = 6,
    OrdFileSize = 7,
    OrdReserved8 = 8,
    OrdReserved9 = 9,
    OrdFileRead = 10,
    OrdFileWrite = 11,
    OrdFolderRemove = 12,
    OrdFolderCreate = 13,
    OrdListOpen = 14,
    OrdListNext = 15,
    OrdListClose = 16,
    OrdFileDelete = 17,
    OrdNameCheck = 18,
    OrdReserved19 = 19,
    OrdTimeFormat = 20,
    OrdCount = 21,
};

extern "C" const OsOrdinal FVOSDEP_Ordinals[OrdCount];
