/*
 * Walks the path from left to right and makes each prefix in turn, so a parent exists before its
 * child.
 */
#include "folder_make.h"

#include <sys/stat.h>

#include <cerrno>

bool FolderMake(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // The search starts at 1 because a leading slash would give an empty prefix: "/a/b" makes
    // "/a", then "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}
