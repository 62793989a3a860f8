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

// Open modes of OsFileOpen. Every mode opens a regular file beneath the
// served root in binary, position at the start; a folder, a FIFO or a device
// is refused. Every failure to open is AccessDenied.
enum : uint32_t {
    OpenRead = 16,      // existing file, read and update ("r+b"): it must be writable too
    OpenWrite = 35,     // create or cut to length 0, write and read ("w+b")
    OpenReadOnly = 64,  // existing file, read only ("rb"): no write access is asked, so a read-only
                        // file and a file on a read-only mount open
    // A new file that takes the path's name only at OsFileCommit. Until then
    // the writes go to a temporary in the same folder that no peer can see
    // (unnamed where the file system allows, else a hidden name that
    // OsNameCheck refuses and OsListNext never gives), and the file the name
    // holds (or its absence) stays as it is for every reader. OsFileClose of
    // such a handle discards the temporary and leaves the name untouched.
    // The name may hold nothing yet, a regular file or a link to one beneath
    // the root (the link is replaced, not written through); anything else,
    // and a file the caller may not write, is refused. The replacing file
    // keeps the permission bits (and, where allowed, the owner) of the file
    // it replaces. Of two replaces of one name the last commit wins whole; a
    // reader that opened the old file reads the old file to its end.
    OpenReplace = 99,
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
// Ordinal 8. Makes what was written durable and, for an OpenReplace handle,
// puts it in place: flush, fsync of the file, one atomic rename over the
// name, fsync of the folder. Ok only when all of it succeeded. When any write
// before failed, or the flush or fsync fails, the temporary is discarded and
// the name keeps what it held; the status is the cause of the first failure
// (DiskFull for a full disk). Only a failed fsync of the folder after the
// rename leaves the new file in place with a failure. For
// any other handle: flush, fsync and close. The handle is released in every
// case, so it is never closed after this call; none gives BadArgument.
using OsFileCommitFn = OsStatus (*)(OsFile* file);
// Ordinal 9. OsFileSize without the 32-bit limit: the size in bytes, the
// position unchanged; BadArgument when it cannot be told.
using OsFileSize64Fn = OsStatus (*)(OsFile* file, uint64_t* size);
// Reads and writes of fewer than 8192 bytes go through the handle's
// 16384-byte stream buffer; larger ones go straight between the caller's
// memory and the file, after what the buffer held, so a large write has
// reached the file when it returns.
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
    OrdFileCommit = 8,
    OrdFileSize64 = 9,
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
