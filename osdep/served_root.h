// Host paths beneath the served root.
//
// The host path "\" names the folder that FVO_ROOT gives when the layer is
// first used; "\Docs\a.txt\" names <root>/Docs/a.txt. The folder is opened
// once and its descriptor kept for the life of the process, so a served
// folder that is renamed or replaced while serving stays the one served.
// Every file-system call of this layer starts from that descriptor and
// resolves with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), so neither
// ".." nor a symbolic link reaches anything outside it; a link that stays
// inside works.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

#include "fvosdep.h"

constexpr size_t ServedPathRoom = 4096;  // bytes of a converted path, NUL included (PATH_MAX)

// Converts a host path into a UTF-8 path relative to the served root, with
// "/" between components and no leading or final separator; "" is the root.
// The path must begin with "\"; one final "\" is dropped. A component that is
// empty or holds a "/" makes the path invalid (BadArgument), and so does a
// surrogate without its partner; a path too long for the room gives Failed.
OsStatus ServedPathConvert(const char16_t* path, char* room);

// The served root's O_PATH descriptor, opened at the first call that finds
// the folder and kept from then on: callers never close it. Returns -1 with
// errno set while the folder cannot be opened (the next call tries again).
// The first opening also sweeps the folder's stale hidden temporaries.
int ServedRootFd();

// openat2 below folderFd: ".." and symbolic links may not lead above it, and
// no /proc magic link is followed. The relative path "" opens the folder
// itself. O_CLOEXEC is always added. Returns -1 with errno set on failure
// (EXDEV when the path would leave the folder).
int OpenBeneath(int folderFd, const char* relative, int flags, mode_t mode);

// The folder that holds a host path's last component, for the calls that act
// on a name inside a folder (mkdirat, unlinkat).
struct ServedParent {
    int folderFd;                   // descriptor of the holding folder (O_PATH unless asked otherwise)
    const char* name;               // the last component; "" when the path names the root
    char relative[ServedPathRoom];  // the converted path, cut at its last "/"
};

// Opens the holding folder of path with folderFlags (O_DIRECTORY is added).
// On failure nothing stays open and the status is the mapped cause.
OsStatus ServedParentOpen(const char16_t* path, ServedParent* parent, int folderFlags = O_PATH);
void ServedParentClose(ServedParent* parent);
