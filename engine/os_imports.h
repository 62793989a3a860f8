// The platform-layer operations the engine uses, bound by ordinal.
//
// The engine makes no file-system or text-conversion call of its own: it goes
// through this table. The service library binds it from libFVOSDEP.so's
// ordinal table when it is loaded; tests bind the real table or fakes.
#pragma once

#include "fvosdep.h"

struct OsImports {
    OsTextFromWireFn textFromWire;      // ordinal 1
    OsListEntrySizeFn listEntrySize;    // 2
    OsTextToUtf8Fn textToUtf8;          // 4
    OsFileOpenFn fileOpen;              // 5
    OsFileCloseFn fileClose;            // 6
    OsFileSizeFn fileSize;              // 7
    OsFileCommitFn fileCommit;          // 8
    OsFileSize64Fn fileSize64;          // 9
    OsFileReadFn fileRead;              // 10
    OsFileWriteFn fileWrite;            // 11
    OsFolderRemoveFn folderRemove;      // 12
    OsFolderCreateFn folderCreate;      // 13
    OsListOpenFn listOpen;              // 14
    OsListNextFn listNext;              // 15
    OsListCloseFn listClose;            // 16
    OsFileDeleteFn fileDelete;          // 17
    OsNameCheckFn nameCheck;            // 18
    OsTimeFormatFn timeFormat;          // 20
};

extern OsImports osImports;

// Fills osImports from an export table of OrdCount entries. Returns false,
// leaving osImports unchanged, when any of the 18 ordinals is missing.
bool OsImportsBind(const OsOrdinal* table);
