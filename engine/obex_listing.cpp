// The folder-listing document ("x-obex/folder-listing") that a listing GET
// sends: the folder is enumerated once, written as wide text into a growing
// TextBuffer, converted to UTF-8 in one block and handed to the session.
//
// Call order: ObexBuildListing -> TextAppend (header lines) -> ObexAppendEntry
// per enumerated entry -> TextAppend (closing line) -> two OsTextToUtf8 calls.
#include <cstring>
#include <string>
#include <string_view>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

namespace {

constexpr char16_t listingHead[] =
    u"<?xml version=\"1.0\"?>\n"
    u"<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    u"<folder-listing version=\"1.0\">\n";
static_assert(sizeof(listingHead) / sizeof(char16_t) - 1 == 112, "three header lines of 112 characters");

constexpr char16_t listingParent[] = u"<parent-folder/>\n";
constexpr char16_t listingTail[] = u"</folder-listing>\n";

constexpr uint32_t textGrowth = 4096;  // bytes added to a TextBuffer at a time, at least
constexpr uint32_t roomChars = 32;     // room for size digits and for a time text
constexpr uint32_t nameChars = sizeof(DirEntry::name) / sizeof(char16_t);

// Appends count characters; TextAppend is this for a NUL-terminated string.
OsStatus TextAppendChars(TextBuffer* buffer, const char16_t* text, uint32_t count) {
    if (count > (UINT32_MAX - buffer->used) / 2)
        return OsNoMemory;  // a text beyond 4 GiB cannot be counted in 32 bits
    uint32_t n = count * 2;
    uint32_t need = buffer->used + n;

    if (!buffer->data || buffer->capacity < need) {
        uint32_t capacity = buffer->capacity + textGrowth;
        if (capacity < buffer->capacity || capacity < need)
            capacity = need;
        void* block = buffer->data ? ObexRealloc(buffer->data, capacity) : ObexAlloc(capacity);
        if (!block)
            return OsNoMemory;
        buffer->data = static_cast<char16_t*>(block);
        buffer->capacity = capacity;
    }

    if (n > 0)
        memcpy(reinterpret_cast<uint8_t*>(buffer->data) + buffer->used, text, n);
    buffer->used = need;
    return OsOk;
}

// One element line, composed on the stack and appended to the TextBuffer in
// one piece: one capacity check and one copy per entry, and nothing to undo
// when the append fails.
struct EntryLine {
    // The longest line: the folder opening, a name of nothing but quotation
    // marks, the size with 20 digits, three times and the closing.
    static constexpr uint32_t room = 14 + 6 * nameChars + 8 + 20 + 3 * (12 + roomChars) + 4;
    char16_t text[room];
    uint32_t used;
    // The time last formatted into the line and where its text stands.
    const FileTime* lastTime;
    uint32_t lastStart;
    uint32_t lastLength;
};

template <uint32_t N>
void LinePut(EntryLine* line, const char16_t (&piece)[N]) {
    memcpy(line->text + line->used, piece, (N - 1) * sizeof(char16_t));
    line->used += N - 1;
}

void LinePutChars(EntryLine* line, const char16_t* text, uint32_t count) {
    memcpy(line->text + line->used, text, count * sizeof(char16_t));
    line->used += count;
}

// The name with &, < and " written as entity references and every other
// character as it is. False when XML 1.0 cannot carry the name faithfully in
// an attribute value: it cannot hold the C0 controls at all, nor U+FFFE and
// U+FFFF, and a parser turns a literal tab, CR or LF into a space; a lone
// surrogate (from a byte of a name on disk that is not UTF-8) has no UTF-8
// form. A peer that read such a name back could not name the entry with it.
bool LinePutName(EntryLine* line, const char16_t* name) {
    for (uint32_t i = 0; i < nameChars && name[i]; i++) {
        char16_t unit = name[i];
        if (unit == u'&') {
            LinePut(line, u"&amp;");
        } else if (unit == u'<') {
            LinePut(line, u"&lt;");
        } else if (unit == u'"') {
            LinePut(line, u"&quot;");
        } else if (unit < 0x20 || unit == 0xFFFE || unit == 0xFFFF) {
            return false;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only a high surrogate followed by a low one: a character
            // beyond the first plane.
            if (unit >= 0xDC00 || i + 1 == nameChars || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return false;
            line->text[line->used++] = unit;
            line->text[line->used++] = name[++i];
        } else {
            line->text[line->used++] = unit;
        }
    }
    return true;
}

// Decimal digits of value, no leading zeros; 0 is the single digit 0.
void LinePutNumber(EntryLine* line, uint64_t value) {
    char16_t digits[roomChars];
    uint32_t n = 0;
    do {
        digits[roomChars - 1 - n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    LinePutChars(line, digits + roomChars - n, n);
}

// The time text as the platform formats it; an unconvertible time leaves
// the value empty. A time equal to the one before in the line (a file's
// creation and last access often are) reuses its text.
void LinePutTime(EntryLine* line, const FileTime* time) {
    const FileTime* last = line->lastTime;
    if (last && last->low == time->low && last->high == time->high) {
        uint32_t start = line->used;
        LinePutChars(line, line->text + line->lastStart, line->lastLength);
        line->lastStart = start;
        return;
    }
    char16_t room[roomChars];
    room[0] = 0;
    osImports.timeFormat(time, room);
    room[roomChars - 1] = 0;
    line->lastTime = time;
    line->lastStart = line->used;
    line->lastLength = uint32_t(std::char_traits<char16_t>::length(room));
    LinePutChars(line, room, line->lastLength);
}

}  // namespace

OsStatus TextAppend(TextBuffer* buffer, const char16_t* text) {
    return TextAppendChars(buffer, text, uint32_t(std::char_traits<char16_t>::length(text)));
}

OsStatus ObexAppendEntry(TextBuffer* buffer, const DirEntry* entry, const uint64_t* fullSize) {
    EntryLine line;
    line.used = 0;
    line.lastTime = nullptr;
    bool folder = (entry->attributes & DirAttrFolder) != 0;
    if (folder)
        LinePut(&line, u"<folder name=\"");
    else
        LinePut(&line, u"<file name=\"");
    if (!LinePutName(&line, entry->name))
        return OsBadArgument;  // the entry is not listed
    if (!folder && (fullSize || (entry->validFields & DirValidSize))) {
        LinePut(&line, u"\" size=\"");
        LinePutNumber(&line, fullSize ? *fullSize : entry->size);
    }
    if (entry->validFields & DirValidCreated) {
        LinePut(&line, u"\" created=\"");
        LinePutTime(&line, &entry->created);
    }
    if (entry->validFields & DirValidAccessed) {
        LinePut(&line, u"\" accessed=\"");
        LinePutTime(&line, &entry->accessed);
    }
    if (entry->validFields & DirValidModified) {
        LinePut(&line, u"\" modified=\"");
        LinePutTime(&line, &entry->modified);
    }
    LinePut(&line, u"\"/>\n");
    // Appended whole or not at all: the document never holds part of an element.
    return TextAppendChars(buffer, line.text, line.used) == OsOk ? OsOk : OsNoMemory;
}

OsStatus ObexBuildListing(ObexSession* session, const char16_t* folder) {
    TextBuffer text = {nullptr, 0, 0};
    OsList* list = nullptr;
    uint8_t* document = nullptr;
    uint32_t bytes = 0;
    uint32_t produced = 0;
    DirEntry entry;

    if (TextAppend(&text, listingHead) != OsOk)
        goto err_free_text;
    if (std::u16string_view(folder) != session->rootFolder && TextAppend(&text, listingParent) != OsOk)
        goto err_free_text;
    if (osImports.listOpen(folder, &list) != OsOk)
        goto err_free_text;

    // A failed entry is left out; any status but Ok ends the enumeration.
    // The entry's full size, where the layer has one, also covers files of
    // 4 GiB and more, which DirEntry's 32-bit size cannot.
    while (osImports.listNext(list, &entry) == OsOk) {
        uint64_t size = 0;
        bool sized = osImports.listEntrySize(list, &size) == OsOk;
        ObexAppendEntry(&text, &entry, sized ? &size : nullptr);
    }

    if (TextAppend(&text, listingTail) != OsOk)
        goto err_close_list;
    if (osImports.textToUtf8(text.data, static_cast<int32_t>(text.used / 2), nullptr, &bytes) != OsOk ||
        bytes == 0)
        goto err_close_list;
    document = static_cast<uint8_t*>(ObexAlloc(bytes));
    if (!document)
        goto err_close_list;
    produced = bytes;
    if (osImports.textToUtf8(text.data, static_cast<int32_t>(text.used / 2), document, &produced) != OsOk ||
        produced != bytes)
        goto err_free_document;

    osImports.listClose(list);
    ObexFree(text.data);
    session->objectHandle = document;
    session->objectSize = bytes;
    return OsOk;

err_free_document:
    ObexFree(document);
err_close_list:
    osImports.listClose(list);
err_free_text:
    ObexFree(text.data);
    return OsBadArgument;
}
