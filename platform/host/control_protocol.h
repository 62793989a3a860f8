// The control socket of fvhost: a Unix stream socket "fvhost.sock" in the
// state folder, mode 0600, served to peers of the host's own user or root.
// A client sends one request and reads its reply before the next; numbers
// are in host byte order, as both ends run on this machine. A connection
// holds at most one open device, closed when the connection ends.
//
//   Open       access, share; payload: the device name ("FVO0:", UTF-8)
//              reply: result, lastError (2 when there is no such device)
//   IoControl  code, flags, bytesReturned, inputLength, outputLength (as the
//              caller gave them, also with an address of none); payload:
//              the input (ControlInputGiven), then (ControlOutputGiven) the
//              caller's output bytes as they are, so that bytes the service
//              leaves alone come back unchanged
//              reply: result, lastError, bytesReturned; payload: the output
//   Close      reply: result
//   Activate   payload: the service's name ("fvobexsvc", UTF-8)
//              reply: result, lastError; payload: its device name
//   Records    reply: payload: per registered record its handle, its
//              length and its bytes
//   HostInfo   reply: payload: the transport in use, "rfcomm" or "tcp ADDRESS:PORT"
//   Shutdown   reply: result; the host then unloads its services and exits,
//              which ends the connection
//   HostStatus reply: payload: "NAME=VALUE" lines (UTF-8, each ending in a
//              newline; a newline inside a value becomes a space):
//              transport (as HostInfo), address (where the listener listens;
//              empty when it does not), root (the served folder), problem
//              (why the listener could not be opened, else empty), folder
//              (why the served folder cannot be served now, else empty),
//              user (the user the host serves as)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ControlOperation : uint32_t {
    Open = 1,
    IoControl = 2,
    Close = 3,
    Activate = 4,
    Records = 5,
    HostInfo = 6,
    Shutdown = 7,
    HostStatus = 8,
};

constexpr uint32_t ControlInputGiven = 1;   // the caller gave an input address
constexpr uint32_t ControlOutputGiven = 2;  // the caller gave an output address
constexpr uint32_t ControlCountGiven = 4;   // the caller gave the address of a bytes-returned count

// No request or reply payload is longer; longer ones end the connection.
constexpr uint32_t ControlPayloadLimit = 1u << 20;

struct ControlRequest {
    uint32_t operation;      // ControlOperation
    uint32_t code;           // IoControl: the control code
    uint32_t flags;          // IoControl: Control*Given
    uint32_t access;         // Open
    uint32_t share;          // Open
    uint32_t bytesReturned;  // IoControl: the caller's count as it was
    uint32_t inputLength;    // bytes of the input or the name
    uint32_t outputLength;   // IoControl: room of the output
};

struct ControlReply {
    uint32_t result;         // non-zero: success
    uint32_t lastError;      // the last-error value the call left, 0 when none
    uint32_t bytesReturned;  // IoControl: the count after the call
    uint32_t payloadLength;  // bytes that follow
};

// Bytes of payload that follow a request.
inline uint64_t ControlPayloadLength(const ControlRequest& request) {
    if (request.operation != static_cast<uint32_t>(ControlOperation::IoControl))
        return request.inputLength;
    return ((request.flags & ControlInputGiven) != 0 ? uint64_t{request.inputLength} : 0) +
           ((request.flags & ControlOutputGiven) != 0 ? uint64_t{request.outputLength} : 0);
}

std::string ControlSocketPath();  // in ConfigStateDir()

// A connection to the host of this state folder; -1 when none answers.
int ControlConnect();

bool ControlRequestSend(int fd, const ControlRequest& request, const std::vector<uint8_t>& payload);
bool ControlReplySend(int fd, const ControlReply& reply, const std::vector<uint8_t>& payload);
// Reads a reply; false when the connection ends or the reply is too long.
bool ControlReplyReceive(int fd, ControlReply* reply, std::vector<uint8_t>* payload);
// Sends a request and reads its reply.
bool ControlExchange(int fd, const ControlRequest& request, const std::vector<uint8_t>& payload,
                     ControlReply* reply, std::vector<uint8_t>* replyPayload);
