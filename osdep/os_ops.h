// The operations behind the ordinal table (ordinals.cpp), one file per group:
// text_wire.cpp, text_utf8.cpp, name_check.cpp, time_format.cpp (text, names
// and time), file_stream.cpp and file_replace.cpp (OsFile), folder_change.cpp (create, remove,
// delete), folder_list.cpp (OsList and its entry size). Their signatures are the table's types.
#pragma once

#include "fvosdep.h"

OsStatus OsTextFromWire(const uint8_t* wire, uint32_t byteCount, char16_t* room, uint32_t* count);
OsStatus OsListEntrySize(OsList* list, uint64_t* size);
OsStatus OsTextToUtf8(const char16_t* text, int32_t count, uint8_t* room, uint32_t* byteCount);
OsStatus OsFileOpen(void* reserved, const char16_t* path, uint32_t mode, OsFile** handle);
OsStatus OsFileClose(OsFile* file);
OsStatus OsFileSize(OsFile* file, uint32_t* size);
OsStatus OsFileCommit(OsFile* file);
OsStatus OsFileSize64(OsFile* file, uint64_t* size);
OsStatus OsFileRead(OsFile* file, void* destination, uint32_t n, uint32_t* count);
OsStatus OsFileWrite(OsFile* file, const void* source, uint32_t n, uint32_t* count);
OsStatus OsFolderRemove(const char16_t* path);
OsStatus OsFolderCreate(const char16_t* path);
OsStatus OsListOpen(const char16_t* path, OsList** list);
OsStatus OsListNext(OsList* list, DirEntry* entry);
OsStatus OsListClose(OsList* list);
OsStatus OsFileDelete(const char16_t* path);
int32_t OsNameCheck(const char16_t* name, const char16_t* terminator);
int32_t OsTimeFormat(const FileTime* time, char16_t* room);
