/*
 * Turns a table of untyped exports, indexed by ordinal, into the typed function pointers the
 * engine calls. A first pass checks that the needed entries are present; a second casts them into
 * a local copy, which then replaces the shared table. Binding must succeed before a session is
 * used, since the engine calls these pointers without testing them.
 */
#include "os_imports.h"

OsImports osImports;

namespace {
template <typename Fn>
Fn Ordinal(const OsOrdinal* table, int number) {
    // The cast checks nothing: an Fn that differs from the export's real signature still compiles
    // and fails only when called.
    return reinterpret_cast<Fn>(table[number]);
}
}  // namespace

bool OsImportsBind(const OsOrdinal* table) {
    // Must list each ordinal bound below; one left out could be bound as null while the function
    // returns true.
    static const int used[] = {OrdTextFromWire, OrdListEntrySize, OrdTextToUtf8,   OrdFileOpen,   OrdFileClose,
                               OrdFileSize,     OrdFileCommit,    OrdFileSize64,   OrdFileRead,   OrdFileWrite,
                               OrdFolderRemove, OrdFolderCreate,  OrdListOpen,     OrdListNext,   OrdListClose,
                               OrdFileDelete,   OrdNameCheck,     OrdTimeFormat};
    if (!table)
        return false;
    for (int number : used)
        if (!table[number])
            return false;

    // Starts uninitialised, so each field of OsImports needs an assignment before the copy.
    OsImports bound;
    bound.textFromWire = Ordinal<OsTextFromWireFn>(table, OrdTextFromWire);
    bound.listEntrySize = Ordinal<OsListEntrySizeFn>(table, OrdListEntrySize);
    bound.textToUtf8 = Ordinal<OsTextToUtf8Fn>(table, OrdTextToUtf8);
    bound.fileOpen = Ordinal<OsFileOpenFn>(table, OrdFileOpen);
    bound.fileClose = Ordinal<OsFileCloseFn>(table, OrdFileClose);
    bound.fileSize = Ordinal<OsFileSizeFn>(table, OrdFileSize);
    bound.fileCommit = Ordinal<OsFileCommitFn>(table, OrdFileCommit);
    bound.fileSize64 = Ordinal<OsFileSize64Fn>(table, OrdFileSize64);
    bound.fileRead = Ordinal<OsFileReadFn>(table, OrdFileRead);
    bound.fileWrite = Ordinal<OsFileWriteFn>(table, OrdFileWrite);
    bound.folderRemove = Ordinal<OsFolderRemoveFn>(table, OrdFolderRemove);
    bound.folderCreate = Ordinal<OsFolderCreateFn>(table, OrdFolderCreate);
    bound.listOpen = Ordinal<OsListOpenFn>(table, OrdListOpen);
    bound.listNext = Ordinal<OsListNextFn>(table, OrdListNext);
    bound.listClose = Ordinal<OsListCloseFn>(table, OrdListClose);
    bound.fileDelete = Ordinal<OsFileDeleteFn>(table, OrdFileDelete);
    bound.nameCheck = Ordinal<OsNameCheckFn>(table, OrdNameCheck);
    bound.timeFormat = Ordinal<OsTimeFormatFn>(table, OrdTimeFormat);
    osImports = bound;
    return true;
}
