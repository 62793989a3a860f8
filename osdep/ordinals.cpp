// The export table: ordinal n is entry n of FVOSDEP_Ordinals, the library's
// only dynamic symbol (exports.map). Callers bind by number, so the numbers
// never change. Also the reserved ordinals and the load routine.
//
// The entries are plain casts, not calls, so the table is filled when the
// library is mapped, before any constructor runs.
#include "os_ops.h"

namespace {

// Reserved ordinals serve no caller; each gives its fixed result.
int32_t OsReserved3() { return OsOk; }
int32_t OsReserved19() { return 1; }

// The load routine: the library's only state, the served root's descriptor,
// is taken at first use (served_root.cpp), so there is nothing to set up and
// loading always succeeds. Thread starts and ends need no notice.
__attribute__((constructor)) void OsLibraryLoad() {}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OsOrdinal FVOSDEP_Ordinals[OrdCount] = {
    nullptr,                                      // 0: no ordinal
    reinterpret_cast<OsOrdinal>(OsTextFromWire),  // 1
    reinterpret_cast<OsOrdinal>(OsListEntrySize), // 2
    reinterpret_cast<OsOrdinal>(OsReserved3),     // 3
    reinterpret_cast<OsOrdinal>(OsTextToUtf8),    // 4
    reinterpret_cast<OsOrdinal>(OsFileOpen),      // 5
    reinterpret_cast<OsOrdinal>(OsFileClose),     // 6
    reinterpret_cast<OsOrdinal>(OsFileSize),      // 7
    reinterpret_cast<OsOrdinal>(OsFileCommit),    // 8
    reinterpret_cast<OsOrdinal>(OsFileSize64),    // 9
    reinterpret_cast<OsOrdinal>(OsFileRead),      // 10
    reinterpret_cast<OsOrdinal>(OsFileWrite),     // 11
    reinterpret_cast<OsOrdinal>(OsFolderRemove),  // 12
    reinterpret_cast<OsOrdinal>(OsFolderCreate),  // 13
    reinterpret_cast<OsOrdinal>(OsListOpen),      // 14
    reinterpret_cast<OsOrdinal>(OsListNext),      // 15
    reinterpret_cast<OsOrdinal>(OsListClose),     // 16
    reinterpret_cast<OsOrdinal>(OsFileDelete),    // 17
    reinterpret_cast<OsOrdinal>(OsNameCheck),     // 18
    reinterpret_cast<OsOrdinal>(OsReserved19),    // 19
    reinterpret_cast<OsOrdinal>(OsTimeFormat),    // 20
};
