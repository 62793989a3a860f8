// A program's resources, found by number in its FvModule.
#include <cstring>

#include "ui_internal.h"

namespace {

// Looks up entries in the tables an FvInstance points to and answers with pointers into that data,
// copying only string text. FvFindResource picks the table by type and scans it with ById;
// FvLoadString and FvLoadIcon go through it and cast the untyped answer back, so the type they
// pass must match the record they cast to. FvFindMarker scans its own table, keyed by two strings
// instead of a number.
template <typename Record>
const Record* ById(const Record* records, uint16_t count, uint32_t id) {
    // A null table counts as empty, and of two records with the same id the first wins.
    for (uint16_t i = 0; records != nullptr && i < count; i++) {
        if (records[i].id == id) {
            return &records[i];
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

const void* FvFindResource(FvInstance instance, uint32_t id, uint32_t type) {
    if (instance == nullptr) {
        return nullptr;
    }
    switch (type) {
    case FvResourceIcon:
        return ById(instance->icons, instance->iconCount, id);
    case FvResourceMenu:
        return ById(instance->menus, instance->menuCount, id);
    case FvResourceDialog: {
        const FvDialogResource* dialog = ById(instance->dialogs, instance->dialogCount, id);
        // Unlike the other types, a dialog answers with what its record points to, not the record
        // itself.
        return dialog != nullptr ? dialog->dialog : nullptr;
    }
    case FvResourceString:
        return ById(instance->strings, instance->stringCount, id);
    case FvResourceMenuBar:
        return ById(instance->menuBars, instance->menuBarCount, id);
    default:
        return nullptr;
    }
}

int32_t FvLoadString(FvInstance instance, uint32_t id, char16_t* room, int32_t roomLength) {
    if (room == nullptr || roomLength <= 0) {
        return 0;
    }
    // Cleared before the lookup, so a missing string leaves the caller an empty one.
    room[0] = 0;
    auto string = static_cast<const FvStringResource*>(FvFindResource(instance, id, FvResourceString));
    if (string == nullptr || string->text == nullptr) {
        return 0;
    }
    int32_t length = 0;
    // Keeps one unit for the closing zero: "Cancel" in a room of 5 is cut to "Canc" and answers 4.
    while (string->text[length] != 0 && length < roomLength - 1) {
        room[length] = string->text[length];
        length++;
    }
    room[length] = 0;
    return length;
}

const FvIconResource* FvLoadIcon(FvInstance instance, uint32_t id) {
    return static_cast<const FvIconResource*>(FvFindResource(instance, id, FvResourceIcon));
}

int32_t FvFindMarker(FvInstance instance, const char16_t* type, const char16_t* name) {
    if (instance == nullptr || type == nullptr || name == nullptr) {
        return -1;
    }
    for (uint16_t i = 0; instance->markers != nullptr && i < instance->markerCount; i++) {
        const FvMarkerResource& marker = instance->markers[i];
        if (std::u16string(marker.type) == type && std::u16string(marker.name) == name) {
            return marker.value;
        }
    }
    return -1;
}

}  // extern "C"
