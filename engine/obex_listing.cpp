// The folder-listing document ("x-obex/folder-listing") that a listing GET
// sends: the folder is enumerated once, written as wide text into a growing
// TextBuffer, converted to UTF-8 in one block and handed to the session.
//
// Call order: ObexBuildListing -> TextAppend (header lines) -> ObexAppendEntry
// per enumerated entry -> TextAppend (closing line) -> two OsTextToUtf8 calls.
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

    uint8_t* end = reinterpret_cast<uint8_t*>(buffer->data) + buffer->used;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(text);
    for (uint32_t i = 0; i < n; i++)
        end[i] = source[i];
    buffer->used = need;
    return OsOk;
}

// Whether XML 1.0 carries the name faithfully in an attribute value. It
// cannot hold the C0 controls at all, nor U+FFFE and U+FFFF, and a parser
// turns a literal tab, CR or LF into a space; a lone surrogate (a byte of a
// name on disk that is not UTF-8) has no UTF-8 form. A peer that read such a
// name back could not name the file with it, so it is not listed.
bool NameCarried(const char16_t* name) {
    for (uint32_t i = 0; i < nameChars && name[i]; i++) {
        char16_t unit = name[i];
        if (unit < 0x20 || unit == 0xFFFE || unit == 0xFFFF)
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;  // a low surrogate without its high one
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == nameChars || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return false;
            i++;  // a pair: one character beyond the first plane
        }
    }
    return true;
}

// The name with &, < and " written as entity references: each run of plain
// characters is appended in one piece, each reserved character as its entity.
OsStatus TextAppendEscaped(TextBuffer* buffer, const char16_t* name) {
    uint32_t start = 0;
    uint32_t i = 0;
    for (; i < nameChars && name[i]; i++) {
        const char16_t* entity = nullptr;
        if (name[i] == u'&')
            entity = u"&amp;";
        else if (name[i] == u'<')
            entity = u"&lt;";
        else if (name[i] == u'"')
            entity = u"&quot;";
        if (!entity)
            continue;
        if (TextAppendChars(buffer, name + start, i - start) != OsOk || TextAppend(buffer, entity) != OsOk)
            return OsNoMemory;
        start = i + 1;
    }
    return TextAppendChars(buffer, name + start, i - start);
}

// Decimal digits of value, no leading zeros; 0 is the single digit 0.
void TextFromNumber(uint64_t value, char16_t* room) {
    char16_t digits[roomChars];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    for (uint32_t i = 0; i < n; i++)
        room[i] = digits[n - 1 - i];
    room[n] = 0;
}

OsStatus TextAppendTime(TextBuffer* buffer, const char16_t* attribute, const FileTime* time) {
    char16_t room[roomChars];
    room[0] = 0;  // an unconvertible time leaves the value empty
    osImports.timeFormat(time, room);
    room[roomChars - 1] = 0;
    if (TextAppend(buffer, attribute) != OsOk || TextAppend(buffer, room) != OsOk)
        return OsNoMemory;
    return OsOk;
}

}  // namespace

OsStatus TextAppend(TextBuffer* buffer, const char16_t* text) {
    return TextAppendChars(buffer, text, uint32_t(std::char_traits<char16_t>::length(text)));
}

OsStatus ObexAppendEntry(TextBuffer* buffer, const DirEntry* entry, const uint64_t* fullSize) {
    if (!NameCarried(entry->name))
        return OsBadArgument;
    uint32_t used = buffer->used;
    bool folder = (entry->attributes & DirAttrFolder) != 0;
    OsStatus status = TextAppend(buffer, folder ? u"<folder name=\"" : u"<file name=\"");
    if (status == OsOk)
        status = TextAppendEscaped(buffer, entry->name);
    if (status == OsOk && !folder && (fullSize || (entry->validFields & DirValidSize))) {
        char16_t digits[roomChars];
        TextFromNumber(fullSize ? *fullSize : entry->size, digits);
        status = TextAppend(buffer, u"\" size=\"");
        if (status == OsOk)
            status = TextAppend(buffer, digits);
    }
    if (status == OsOk && (entry->validFields & DirValidCreated))
        status = TextAppendTime(buffer, u"\" created=\"", &entry->created);
    if (status == OsOk && (entry->validFields & DirValidAccessed))
        status = TextAppendTime(buffer, u"\" accessed=\"", &entry->accessed);
    if (status == OsOk && (entry->validFields & DirValidModified))
        status = TextAppendTime(buffer, u"\" modified=\"", &entry->modified);
    if (status == OsOk)
        status = TextAppend(buffer, u"\"/>\n");

    if (status != OsOk) {
        buffer->used = used;  // no half-written element stays
        return OsNoMemory;
    }
    return OsOk;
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
