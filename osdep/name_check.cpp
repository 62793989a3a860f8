// OsNameCheck: whether a name taken from a Name header may be joined to a
// folder path.
//
// The name is joined as sent and the joined path is resolved on a file system
// that treats "/" as a separator and "." and ".." as links to the folder and
// its parent. So a name is refused when it has an empty, "." or ".."
// component (components are separated by "\"), holds a "/", or holds a NUL
// before its last character: the engine terminates the name itself, and a
// wire name that ends with its own NUL leaves two, but a NUL further in would
// cut the name short. A component that begins like the hidden name of a file
// still being written (partial_name.h) is refused too: no peer may reach one.
// Everything else is accepted; the empty name (joined, it names the current
// folder) included.
#include <cstddef>

#include "os_ops.h"
#include "partial_name.h"

namespace {

bool ComponentAllowed(const char16_t* start, const char16_t* end) {
    size_t length = static_cast<size_t>(end - start);
    if (length == 0)
        return false;
    if (length == 1 && start[0] == u'.')
        return false;
    if (length == 2 && start[0] == u'.' && start[1] == u'.')
        return false;
    if (PartialNameIs(start, end))
        return false;
    for (const char16_t* at = start; at < end; at++)
        if (*at == u'/')
            return false;
    return true;
}

}  // namespace

int32_t OsNameCheck(const char16_t* name, const char16_t* terminator) {
    if (!name || !terminator || terminator < name || *terminator != 0)
        return 0;
    const char16_t* end = terminator;
    if (end > name && end[-1] == 0)
        end--;  // the wire text's own NUL
    if (end == name)
        return 1;
    const char16_t* start = name;
    for (const char16_t* at = name; at <= end; at++) {
        if (at < end && *at == 0)
            return 0;
        if (at == end || *at == u'\\') {
            if (!ComponentAllowed(start, at))
                return 0;
            start = at + 1;
        }
    }
    return 1;
}
