// The platform layer as its callers see it: every operation is reached
// through the exported ordinal table, bound by number.
#pragma once

#include "fvosdep.h"

// Fn must be the type that belongs to the ordinal: the cast checks nothing, and a call through the
// wrong function type is undefined behaviour. The index is not checked either, so it must lie
// within the table.
template <typename Fn>
Fn OrdinalBind(int ordinal) {
    return reinterpret_cast<Fn>(FVOSDEP_Ordinals[ordinal]);
}

// The default member initialisers do the binding, so creating an object fills the pointers; a new
// operation needs its type and its ordinal paired here.
struct OsdepTable {
    OsTextFromWireFn textFromWire = OrdinalBind<OsTextFromWireFn>(OrdTextFromWire);
    OsListEntrySizeFn listEntrySize = OrdinalBind<OsListEntrySizeFn>(OrdListEntrySize);
    OsTextToUtf8Fn textToUtf8 = OrdinalBind<OsTextToUtf8Fn>(OrdTextToUtf8);
    OsFileOpenFn fileOpen = OrdinalBind<OsFileOpenFn>(OrdFileOpen);
    OsFileCloseFn fileClose = OrdinalBind<OsFileCloseFn>(OrdFileClose);
    OsFileSizeFn fileSize = OrdinalBind<OsFileSizeFn>(OrdFileSize);
    OsFileCommitFn fileCommit = OrdinalBind<OsFileCommitFn>(OrdFileCommit);
    OsFileSize64Fn fileSize64 = OrdinalBind<OsFileSize64Fn>(OrdFileSize64);
    OsFileReadFn fileRead = OrdinalBind<OsFileReadFn>(OrdFileRead);
    OsFileWriteFn fileWrite = OrdinalBind<OsFileWriteFn>(OrdFileWrite);
    OsFolderRemoveFn folderRemove = OrdinalBind<OsFolderRemoveFn>(OrdFolderRemove);
    OsFolderCreateFn folderCreate = OrdinalBind<OsFolderCreateFn>(OrdFolderCreate);
    OsListOpenFn listOpen = OrdinalBind<OsListOpenFn>(OrdListOpen);
    OsListNextFn listNext = OrdinalBind<OsListNextFn>(OrdListNext);
    OsListCloseFn listClose = OrdinalBind<OsListCloseFn>(OrdListClose);
    OsFileDeleteFn fileDelete = OrdinalBind<OsFileDeleteFn>(OrdFileDelete);
    OsNameCheckFn nameCheck = OrdinalBind<OsNameCheckFn>(OrdNameCheck);
    OsTimeFormatFn timeFormat = OrdinalBind<OsTimeFormatFn>(OrdTimeFormat);
};

// Inline gives the test files one shared object, and const keeps a test from rebinding an entry
// for the others.
inline const OsdepTable os;
