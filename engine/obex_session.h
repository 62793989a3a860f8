// The OBEX session engine: one ObexSession per connection turns each request
// packet into its response packet.
//
// Call order: ObexSessionCreate once per connection, ObexHandleRequest once per
// received packet (the response lives in the session until the next call),
// ObexSessionDestroy once at the end. OBEX integers are big-endian on the wire.
#pragma once

#include <cstdint>

#include "fvosdep.h"

enum : uint8_t {
    ObexContinue = 0x90,
    ObexSuccess = 0xA0,
    ObexBadRequest = 0xC0,
    ObexUnauthorized = 0xC1,
    ObexNotFound = 0xC4,
    ObexPreconditionFailed = 0xCC,
    ObexRequestTooLarge = 0xCD,
    ObexInternalError = 0xD0,
    ObexNotImplemented = 0xD1,
    ObexServiceUnavailable = 0xD3,
};

// A helper's verdict on a request: ObexAccepted when it did its part, else
// the response code that refuses the request. Helpers never store it in the
// response; the handler answers it (for PUT and GET: ObexTransferAnswer).
using ObexRefusal = uint8_t;
constexpr ObexRefusal ObexAccepted = 0;  // no response code is 0: all have bit 7 set

// Header indices (header id & 0x3F) of the headers the codec keeps.
enum : uint32_t {
    HdrCount = 0,
    HdrName = 1,
    HdrType = 2,
    HdrLength = 3,
    HdrTime = 4,
    HdrDescription = 5,
    HdrTarget = 6,
    HdrHttp = 7,
    HdrBody = 8,
    HdrEndOfBody = 9,
    HdrWho = 10,
    HdrConnectionId = 11,
    HdrAuthChallenge = 13,
    HdrAuthResponse = 14,
    HdrSlots = 15,
};

enum TransferState : uint32_t {
    Idle = 0,
    PutPending = 1,
    PutWriting = 2,
    GetPending = 3,
    GetSending = 4,
};

enum TransferKind : uint32_t {
    File = 0,
    Listing = 1,
};

struct HeaderSlot {
    uintptr_t value;  // text or bytes: address of the first data byte in the request; four-byte: the number
    uint32_t length;  // text or bytes: data bytes (header length - 3)
};

// What one request did, for the transport's log and status; the engine
// itself never reads it. ObexHandleRequest and ObexRefusePacket fill it in,
// and it holds until the next call on the session.
enum ObexActivity : uint8_t {
    ActivityOther = 0,   // an operation the engine does not serve
    ActivityConnect,
    ActivityDisconnect,
    ActivityAbort,
    ActivitySetPath,
    ActivityPut,
    ActivityDelete,
    ActivityGet,
    ActivityListing,
    ActivityOversized,   // a packet longer than the buffer, refused unread
};

struct ObexSummary {
    ObexActivity activity;
    uint8_t code;                // the response code sent
    uint8_t setPathFlags;        // SETPATH: its flags byte (bit 0: up one level; bit 1: do not create)
    bool transferEnded;          // a transfer ended with this request
    bool listing;                // the transfer that ended was a folder listing
    const char16_t* name;        // the transfer's object name, none when it has none
    const uint8_t* wireName;     // SETPATH: the Name header's data as received; none without one
    uint32_t wireNameLength;
    uint64_t bytes;              // the transfer's bytes written or sent so far
    uint64_t size;               // the object's size as known (GET, or a PUT's Length); 0 when not
    char16_t* endedName;         // owned: the name of the transfer that ended, until the next request
    TransferState stateBefore;   // the transfer's state when the request came
};

struct ObexSession {
    uint32_t maxPacket;              // largest response allowed; 0 until CONNECT; never above bufferSize
    uint32_t connectionId;           // 100 once granted, 0xFFFFFFFF when none
    char16_t* currentFolder;         // ends with '\'; owned unless it is rootFolder itself
    const char16_t* rootFolder;      // owned by the creator
    uint32_t headerMask;             // bit i: header index i present in this request
    HeaderSlot headers[HdrSlots];    // stale unless its bit in headerMask is set
    TransferState transferState;
    TransferKind transferKind;       // what objectHandle holds
    char16_t* objectName;            // copy of the transfer's Name, or none
    uint64_t objectSize;             // GET: bytes to send; PUT: the Length header, 0 when absent
    uint64_t transferred;            // bytes written (PUT) or sent (GET); files may pass 4 GiB
    void* objectHandle;              // File: OsFile*; Listing: the UTF-8 document
    ObexSummary summary;             // what the last request did
    uint32_t bufferSize;             // capacity given at creation, at least 255
    uint32_t responseLength;         // bytes of the response composed so far
    uint8_t response[];              // bufferSize + 4 bytes, allocated with the session
};

// Codec: parsing one request's headers into the table. A malformed packet
// is refused with Bad Request.
ObexRefusal ObexParseHeaders(ObexSession* session, uint32_t start, const uint8_t* packet, uint32_t length);
// The Body and End of Body headers of a packet that ObexParseHeaders
// accepted, in the order they stand in it: *cursor starts at the parse's
// start offset; each call gives the next one's data and moves past it, and
// false when none is left. The table keeps only the last of each, a PUT
// needs every one.
bool ObexNextBody(const uint8_t* packet, uint32_t length, uint32_t* cursor, HeaderSlot* body);
bool ObexHasHeader(const ObexSession* session, uint32_t index);
bool ObexOnlyHeader(const ObexSession* session, uint32_t index);
bool ObexHeaderEquals(const ObexSession* session, uint32_t index, const uint8_t* bytes, uint32_t length);

// Codec: composing the response. The writers do not check the room left.
void ObexSetResponse(ObexSession* session, uint8_t code);
void ObexAddUint32(ObexSession* session, uint32_t index, uint32_t value);
void ObexAddBytes(ObexSession* session, uint32_t index, const uint8_t* bytes, uint32_t length);
uint32_t ObexSpaceLeft(const ObexSession* session);
uint8_t* ObexBodyArea(ObexSession* session);
void ObexCommitBody(ObexSession* session, uint32_t index, uint8_t* area, uint32_t length);

// Session lifecycle and dispatch.
OsStatus ObexSessionCreate(ObexSession** session, const char16_t* rootFolder, uint32_t bufferSize);
OsStatus ObexSessionDestroy(ObexSession* session);
OsStatus ObexSessionReset(ObexSession* session);
OsStatus ObexHandleRequest(ObexSession* session, const uint8_t* packet, uint32_t length,
                           const uint8_t** response, uint32_t* responseLength);
// A packet longer than bufferSize, which the transport has read to its end
// and dropped: the transfer in progress ends and the answer is Request
// Entity Too Large, composed and handed out as ObexHandleRequest does.
OsStatus ObexRefusePacket(ObexSession* session, const uint8_t** response, uint32_t* responseLength);
void ObexResetTransfer(ObexSession* session, TransferState state);
void ObexEndTransfer(ObexSession* session);
// Answers a PUT or GET packet: Continue leaves the transfer running, every
// other code ends it (ObexEndTransfer) and a failure carries no headers.
// The one way a transfer's packet is answered.
void ObexTransferAnswer(ObexSession* session, uint8_t code);
// Refuses a request whose Connection Id differs with Service Unavailable.
ObexRefusal ObexCheckConnectionId(ObexSession* session);
// ObexParseHeaders from start, then ObexCheckConnectionId: what every
// request but CONNECT passes first.
ObexRefusal ObexRequestCheck(ObexSession* session, uint32_t start, const uint8_t* packet, uint32_t length);

// Operation handlers, called by ObexHandleRequest; each sets the response code.
void ObexConnect(ObexSession* session, const uint8_t* packet, uint32_t length);
void ObexDisconnect(ObexSession* session, const uint8_t* packet, uint32_t length);
void ObexAbort(ObexSession* session, const uint8_t* packet, uint32_t length);
void ObexSetPath(ObexSession* session, const uint8_t* packet, uint32_t length);
void ObexPut(ObexSession* session, const uint8_t* packet, uint32_t length);
void ObexGet(ObexSession* session, const uint8_t* packet, uint32_t length);

// Names and folders. ObexTakeName refuses a name that cannot be converted
// or stored (Internal Server Error) or that the name check refuses (Bad
// Request).
ObexRefusal ObexTakeName(ObexSession* session, char16_t** name);
char16_t* ObexJoinPath(const char16_t* folder, const char16_t* name);
void ObexSetFolder(ObexSession* session, const char16_t* path);

// Storing and deleting: each gives the answer for ObexTransferAnswer.
uint8_t ObexPutDelete(ObexSession* session);
ObexRefusal ObexPutOpen(ObexSession* session);
uint8_t ObexPutWrite(ObexSession* session, const uint8_t* packet, uint32_t length);

// Sending: each gives the answer for ObexTransferAnswer.
ObexRefusal ObexGetOpen(ObexSession* session);
uint8_t ObexGetSend(ObexSession* session);

// Folder listing.
struct TextBuffer {
    char16_t* data;     // none until the first append
    uint32_t capacity;  // bytes allocated for data
    uint32_t used;      // bytes of text in data; no terminating NUL
};

OsStatus ObexBuildListing(ObexSession* session, const char16_t* folder);
OsStatus TextAppend(TextBuffer* buffer, const char16_t* text);
// fullSize: the entry's 64-bit size, or none to take entry->size when
// DirValidSize is set. Ok with one element line appended; BadArgument with
// nothing appended for a name that XML cannot carry; NoMemory with the
// buffer as it was.
OsStatus ObexAppendEntry(TextBuffer* buffer, const DirEntry* entry, const uint64_t* fullSize);
