// SETPATH: move the current folder to the root, into an existing folder, up
// one level, or into a folder created first.
//
// The flags byte (packet offset 3): bit 0 is the OBEX backup flag, bit 1 the
// do-not-create flag; the other bits and the constants byte are ignored.
#include <string>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

namespace {

enum : uint8_t {
    FlagBackup = 0x01,
    FlagNoCreate = 0x02,
};

void FolderToRoot(ObexSession* session) {
    ObexSetFolder(session, session->rootFolder);
    ObexSetResponse(session, ObexSuccess);
}

void FolderEnter(ObexSession* session, const char16_t* name) {
    char16_t* path = ObexJoinPath(session->currentFolder, name);
    if (!path) {
        ObexSetResponse(session, ObexInternalError);
        return;
    }
    OsList* list = nullptr;
    OsStatus status = osImports.listOpen(path, &list);
    if (status != OsOk) {
        ObexFree(path);
        ObexSetResponse(session, status == OsNotFound ? ObexNotFound : ObexUnauthorized);
        return;
    }
    // Opening the enumeration only proves the folder is there and readable.
    osImports.listClose(list);
    ObexSetFolder(session, path);
    ObexSetResponse(session, ObexSuccess);
}

// Cuts the last component in place, keeping the separator in front of it:
// \Docs\Photos\ becomes \Docs\ and \Docs\ becomes \.
void FolderToParent(ObexSession* session) {
    char16_t* folder = session->currentFolder;
    const size_t rootLength = std::char_traits<char16_t>::length(session->rootFolder);
    // Every folder path begins with the root's text, so one no longer than
    // it is the root: the very string, or a path cut back to its text.
    if (folder == session->rootFolder || std::char_traits<char16_t>::length(folder) <= rootLength) {
        ObexSetResponse(session, ObexNotFound);
        return;
    }
    size_t segment = rootLength;
    for (size_t i = rootLength; folder[i]; ++i) {
        if (folder[i] != u'\\')
            continue;
        if (folder[i + 1] == 0) {
            folder[segment] = 0;
            break;
        }
        segment = i + 1;
    }
    ObexSetResponse(session, ObexSuccess);
}

void FolderCreateEnter(ObexSession* session, const char16_t* name) {
    char16_t* path = ObexJoinPath(session->currentFolder, name);
    if (!path) {
        ObexSetResponse(session, ObexInternalError);
        return;
    }
    OsStatus status = osImports.folderCreate(path);
    if (status != OsOk && status != OsExists) {
        ObexFree(path);
        ObexSetResponse(session, ObexUnauthorized);
        return;
    }
    ObexSetFolder(session, path);
    ObexSetResponse(session, ObexSuccess);
}

}  // namespace

void ObexSetPath(ObexSession* session, const uint8_t* packet, uint32_t length) {
    if (ObexRefusal refused = ObexRequestCheck(session, 5, packet, length)) {
        ObexSetResponse(session, refused);
        return;
    }
    // An object operation must see the folder it started in.
    if (session->transferState != Idle) {
        ObexSetResponse(session, ObexBadRequest);
        return;
    }
    char16_t* name = nullptr;
    if (ObexRefusal refused = ObexTakeName(session, &name)) {
        ObexSetResponse(session, refused);
        return;
    }

    switch (packet[3] & (FlagBackup | FlagNoCreate)) {
    case FlagNoCreate:
        if (!name || name[0] == 0)
            FolderToRoot(session);
        else
            FolderEnter(session, name);
        break;
    case FlagNoCreate | FlagBackup:
        FolderToParent(session);  // a Name is ignored
        break;
    case 0:
        if (name)
            FolderCreateEnter(session, name);
        else
            ObexSetResponse(session, ObexBadRequest);
        break;
    default:  // backup with create allowed
        ObexSetResponse(session, ObexBadRequest);
        break;
    }
    ObexFree(name);
}
