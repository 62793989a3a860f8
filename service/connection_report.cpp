/*
 * Describes what the engine has just done, as log lines and as the live status in the worker
 * registry. ConnectionWorker calls ConnectionReportRequest after each response; it reads the
 * session's summary, which the engine must have filled by then, counts the bytes, logs the request
 * and updates the worker's activity. ConnectionReportEnd writes a closing line and needs the
 * session still in place to tell of an unfinished transfer. Text is built in fixed stack buffers
 * through Append, with one running length passed along, so long names are cut rather than
 * overflowing.
 */
#include "connection_report.h"

#include <cstdio>
#include <cstring>

#include "text_utf8.h"
#include "worker_registry.h"

namespace {

constexpr size_t LineRoom = 1024;
constexpr uint32_t WireNameUnits = 512;  // a longer SETPATH name is cut in the log

// Needs *used below room on entry and keeps it so, with a NUL after the text. With room 10 and 7
// bytes used, "abcde" is cut to "ab": used becomes 9 and the NUL takes the last byte. Further
// calls then add nothing.
void Append(char* out, size_t room, size_t* used, const char* text) {
    size_t length = strlen(text);
    if (*used + length >= room)
        length = room - 1 - *used;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
}

void CodePointAppend(char* out, size_t room, size_t* used, uint32_t codePoint) {
    char escaped[12];
    if (codePoint < 0x20 || codePoint == 0x7F) {
        snprintf(escaped, sizeof(escaped), "\\x%02X", unsigned(codePoint));
    } else if (codePoint >= 0x80 && codePoint < 0xA0) {
        snprintf(escaped, sizeof(escaped), "\\u%04X", unsigned(codePoint));
    } else if (codePoint == '"') {
        // An unescaped quote would look like the end of the quoted name.
        strcpy(escaped, "\\\"");
    } else if (codePoint == '\\') {
        // Folders are kept with backslashes; the log shows them as slashes, so "\Docs" reads
        // "/Docs".
        strcpy(escaped, "/");
    } else {
        uint8_t bytes[4];
        size_t length = Utf8Put(codePoint, bytes);
        // Utf8Put returns a length and the copy adds the NUL that Append's strlen relies on.
        memcpy(escaped, bytes, length);
        escaped[length] = '\0';
    }
    Append(out, room, used, escaped);
}

// The meaning of a refusing response code.
const char* CodeText(uint8_t code) {
    switch (code) {
    case ObexBadRequest:
        return "bad request";
    case ObexUnauthorized:
        return "unauthorized: access denied";
    case ObexNotFound:
        return "not found";
    case ObexPreconditionFailed:
        return "precondition failed: the folder is not empty";
    case ObexRequestTooLarge:
        return "request too large";
    case ObexInternalError:
        return "internal server error: the file system failed";
    case ObexNotImplemented:
        return "not implemented";
    case ObexServiceUnavailable:
        return "service unavailable: no such connection";
    default:
        return "refused";
    }
}

const char* ActivityName(ObexActivity activity) {
    switch (activity) {
    case ActivityConnect:
        return "connect";
    case ActivityDisconnect:
        return "disconnect";
    case ActivityAbort:
        return "abort";
    case ActivitySetPath:
        return "setpath";
    case ActivityPut:
        return "put";
    case ActivityDelete:
        return "delete";
    case ActivityGet:
        return "get";
    case ActivityListing:
        return "listing";
    case ActivityOversized:
        return "oversized packet";
    default:
        return "request";
    }
}

// The activities that carry object data: their byte counts are logged, and they are shown as
// running while the engine answers "continue".
bool Transfers(ObexActivity activity) {
    return activity == ActivityPut || activity == ActivityGet || activity == ActivityListing;
}

// "/Docs/a.txt": the current folder and the object's name.
void ObjectPathAppend(char* out, size_t room, size_t* used, const ObexSession* session, const char16_t* name) {
    Append(out, room, used, "\"");
    // Nothing is put between folder and name, so the folder's text has to bring the separator.
    // Without a name the folder alone is quoted.
    ReportTextAppend(out, room, used, session->currentFolder, -1);
    if (name)
        ReportTextAppend(out, room, used, name, -1);
    Append(out, room, used, "\"");
}

// A SETPATH name as the peer sent it: big-endian UTF-16, NUL at the end.
void WireNameAppend(char* out, size_t room, size_t* used, const uint8_t* wire, uint32_t length) {
    char16_t units[WireNameUnits];
    uint32_t count = 0;
    // Two bytes make a unit, high byte first: 00 44 is "D". An odd byte at the end is ignored, and
    // a name without a NUL ends with its length.
    for (uint32_t at = 0; at + 1 < length && count < WireNameUnits; at += 2) {
        const char16_t unit = char16_t(wire[at] << 8 | wire[at + 1]);
        if (unit == 0)
            break;
        units[count++] = unit;
    }
    Append(out, room, used, "\"");
    // The count is passed because units has no terminator.
    ReportTextAppend(out, room, used, units, long(count));
    Append(out, room, used, "\"");
}

// The operation and its object: `get "/Docs/a.txt"`, `setpath "Docs"`.
void OperationAppend(char* out, size_t room, size_t* used, const ObexSession* session) {
    const ObexSummary& summary = session->summary;
    Append(out, room, used, ActivityName(summary.activity));
    if (summary.activity == ActivitySetPath) {
        // Bit 0 asks to go up a level and bit 1 forbids creating the folder. For the name Docs,
        // flags 2 give `setpath "Docs"`, flags 0 give `setpath (create) "Docs"` and flags 3 give
        // `setpath up "Docs"`.
        if (summary.setPathFlags & 1)
            Append(out, room, used, " up");
        if (summary.wireName) {
            Append(out, room, used, (summary.setPathFlags & 2) ? " " : " (create) ");
            WireNameAppend(out, room, used, summary.wireName, summary.wireNameLength);
        }
    } else if (Transfers(summary.activity) || summary.activity == ActivityDelete) {
        Append(out, room, used, " ");
        ObjectPathAppend(out, room, used, session, summary.name);
    }
}

void ReportLine(int level, const WorkerEntry* entry, const char* text) {
    // The text goes in as an argument, not as the format, because a name in it may contain percent
    // signs.
    FvLog(level, "connection %u: %s", WorkerId(entry), text);
}

// The log line of a request that the engine has answered.
void RequestLog(const ConnectionRecord* record) {
    const ObexSession* session = record->obexSession;
    const ObexSummary& summary = session->summary;
    // Continue is no refusal: it is the answer to each packet of a transfer that has more to come.
    const bool refused = summary.code != ObexSuccess && summary.code != ObexContinue;
    const int level = summary.code == ObexInternalError ? FvLogWarning : FvLogInfo;
    // Packets that only carry a transfer on are told at debug level alone.
    const bool told = refused || summary.code == ObexSuccess;
    // Tested before any text is built, so packets of a long transfer cost no formatting while
    // debug logging is off.
    if (!FvLogEnabled(told ? level : FvLogDebug))
        return;
    char line[LineRoom];
    size_t used = 0;
    line[0] = '\0';
    OperationAppend(line, sizeof(line), &used, session);
    char tail[96];
    if (refused) {
        snprintf(tail, sizeof(tail), " refused: 0x%02X %s", summary.code, CodeText(summary.code));
        Append(line, sizeof(line), &used, tail);
        // Tells a transfer that broke off midway from one refused before any data moved.
        if (Transfers(summary.activity) && summary.bytes > 0) {
            snprintf(tail, sizeof(tail), " after %llu bytes", static_cast<unsigned long long>(summary.bytes));
            Append(line, sizeof(line), &used, tail);
        }
    } else if (!told) {
        snprintf(tail, sizeof(tail), ": continue, %llu bytes so far", static_cast<unsigned long long>(summary.bytes));
        Append(line, sizeof(line), &used, tail);
    } else if (summary.activity == ActivityPut) {
        snprintf(tail, sizeof(tail), ": %llu bytes stored", static_cast<unsigned long long>(summary.bytes));
        Append(line, sizeof(line), &used, tail);
    } else if (summary.activity == ActivityGet || summary.activity == ActivityListing) {
        snprintf(tail, sizeof(tail), ": %llu bytes sent", static_cast<unsigned long long>(summary.bytes));
        Append(line, sizeof(line), &used, tail);
    } else if (summary.activity == ActivitySetPath) {
        // The engine has already changed folder, so this is the new one, while the text before it
        // shows what the peer asked for.
        Append(line, sizeof(line), &used, ": now in \"");
        ReportTextAppend(line, sizeof(line), &used, session->currentFolder, -1);
        Append(line, sizeof(line), &used, "\"");
    } else {
        Append(line, sizeof(line), &used, ": ok");
    }
    ReportLine(told ? level : FvLogDebug, record->worker, line);
}

}  // namespace

// A negative count means the text ends at a NUL; otherwise exactly count units are read and no
// terminator is needed.
void ReportTextAppend(char* out, size_t room, size_t* used, const char16_t* text, long count) {
    size_t units = count < 0 ? 0 : size_t(count);
    if (count < 0)
        while (text[units] != 0)
            ++units;
    size_t at = 0;
    // Stops as soon as the output is full, so the rest of a long name is not decoded for nothing.
    while (at < units && *used + 1 < room) {
        // Moves at past one or two units: the pair D83D DE00 becomes the single code point
        // U+1F600, written as four UTF-8 bytes. Half a pair has no UTF-8 form and is replaced.
        uint32_t codePoint = Utf16Next(text, units, &at);
        if (codePoint == UnpairedSurrogate)
            codePoint = ReplacementCharacter;
        CodePointAppend(out, room, used, codePoint);
    }
}

void ConnectionReportRequest(ConnectionRecord* record, uint32_t received, uint32_t sent) {
    WorkerEntry* entry = record->worker;
    // Without a registry entry there is neither a counter to update nor an id to log.
    if (!entry)
        return;
    const ObexSession* session = record->obexSession;
    const ObexSummary& summary = session->summary;
    WorkerBytesAdd(entry, received, sent);
    RequestLog(record);
    // The status shows a transfer while it runs, and idle once it ends.
    const bool running = Transfers(summary.activity) && summary.code == ObexContinue;
    // The description is built only at the first unfinished packet; later ones find the worker
    // busy and just move the progress. A transfer done in one packet never shows as running.
    if (running && !WorkerBusy(entry)) {
        char text[WorkerActivityRoom];
        size_t used = 0;
        text[0] = '\0';
        OperationAppend(text, sizeof(text), &used, session);
        WorkerActivitySet(entry, text);
    } else if (!running && WorkerBusy(entry)) {
        // Null clears the activity, also when a refusal or another kind of request ends the
        // transfer.
        WorkerActivitySet(entry, nullptr);
    }
    if (running)
        WorkerProgressSet(entry, summary.bytes, summary.size);
}

void ConnectionReportEnd(ConnectionRecord* record) {
    WorkerEntry* entry = record->worker;
    if (!entry || !FvLogEnabled(FvLogInfo))
        return;
    char line[LineRoom];
    size_t used = 0;
    line[0] = '\0';
    WorkerEndDescribe(entry, line, sizeof(line), &used);
    const ObexSession* session = record->obexSession;
    // A transfer that the peer left unfinished goes with the connection.
    if (session && session->transferState != Idle) {
        char tail[64];
        Append(line, sizeof(line), &used, "; ");
        // Any state other than the two put states counts as a get here, Idle being ruled out
        // above.
        Append(line, sizeof(line), &used,
               session->transferState == PutPending || session->transferState == PutWriting ? "put " : "get ");
        ObjectPathAppend(line, sizeof(line), &used, session, session->objectName);
        // The session's count is used only in the two states where data is moving; in the others
        // the line says 0 bytes.
        snprintf(tail, sizeof(tail), " cut off after %llu bytes",
                 static_cast<unsigned long long>(session->transferState == PutWriting ||
                                                         session->transferState == GetSending
                                                     ? session->transferred
                                                     : 0));
        Append(line, sizeof(line), &used, tail);
    }
    FvLog(FvLogInfo, "%s", line);
}
