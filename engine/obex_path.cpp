// Names and folder paths: the received Name header as host text, a folder
// joined with a name, and the session's current folder.
//
// Folder paths are host text with '\' as separator and always end with one.
// The engine judges nothing in a name: the platform's name check decides.
#include <cstddef>
#include <cstring>

#include <string>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"


ObexRefusal ObexTakeName(ObexSession* session, char16_t** name) {
    if (!ObexHasHeader(session, HdrName))
        return ObexAccepted;
    const HeaderSlot& slot = session->headers[HdrName];
    auto* wire = reinterpret_cast<const uint8_t*>(slot.value);

    // Measure first, then convert into room of exactly that many characters.
    uint32_t count = 0;
    // A name that cannot be converted, like memory that runs out, is the
    // server's failure; one that the check refuses is the peer's.
    if (slot.length > 0 && osImports.textFromWire(wire, slot.length, nullptr, &count) != OsOk)
        return ObexInternalError;
    auto* text = static_cast<char16_t*>(ObexAlloc((size_t(count) + 1) * sizeof(char16_t)));
    if (!text)
        return ObexInternalError;
    uint32_t produced = 0;
    if (slot.length > 0) {
        produced = count;
        if (osImports.textFromWire(wire, slot.length, text, &produced) != OsOk) {
            ObexFree(text);
            return ObexInternalError;
        }
        if (produced > count)
            produced = count;
    }
    // A wire text that carries its own NUL thus ends with two.
    text[produced] = 0;
    if (!osImports.nameCheck(text, text + produced)) {
        ObexFree(text);
        return ObexBadRequest;
    }
    *name = text;
    return ObexAccepted;
}

char16_t* ObexJoinPath(const char16_t* folder, const char16_t* name) {
    size_t folderLength = std::char_traits<char16_t>::length(folder);
    size_t nameLength = name ? std::char_traits<char16_t>::length(name) : 0;
    auto* path = static_cast<char16_t*>(ObexAlloc((folderLength + nameLength + 2) * sizeof(char16_t)));
    if (!path)
        return nullptr;
    std::memcpy(path, folder, folderLength * sizeof(char16_t));
    if (nameLength > 0) {
        // Also after a file's name: the platform acts on the last component.
        std::memcpy(path + folderLength, name, nameLength * sizeof(char16_t));
        path[folderLength + nameLength] = u'\\';
        path[folderLength + nameLength + 1] = 0;
    } else {
        path[folderLength] = 0;
    }
    return path;
}

void ObexSetFolder(ObexSession* session, const char16_t* path) {
    if (path == session->currentFolder)
        return;
    if (session->currentFolder != session->rootFolder)
        ObexFree(session->currentFolder);
    // The session owns every path but rootFolder, which is never written through.
    session->currentFolder = const_cast<char16_t*>(path);
}
