// What the administrator learns of a connection: a log line for each
// operation it asks for, with the outcome, and the activity and byte counts
// that the host's status shows. Only names and sizes are told, never
// content; names are the peer's text, so control characters in them are
// written as escapes.
//
// Call order, on the connection's worker: ConnectionReportRequest after each
// response is sent (the session's summary describes the request);
// ConnectionReportEnd once before the record goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection.h"

// Room for a peer-supplied path as the log writes it.
constexpr size_t ReportPathRoom = 768;

void ConnectionReportRequest(ConnectionRecord* record, uint32_t received, uint32_t sent);
void ConnectionReportEnd(ConnectionRecord* record);

// Host text as UTF-8 for the log, within quotes: '\' becomes '/', a quote
// and control characters become escapes, an unpaired surrogate U+FFFD.
// count: code units, or -1 to stop at the NUL. Appends to out at *used.
void ReportTextAppend(char* out, size_t room, size_t* used, const char16_t* text, long count);
