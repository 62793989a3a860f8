// The local SDP server protocol. Requests and responses are SDP PDUs on a
// Unix stream socket, each with a 5-byte header, numbers big-endian:
//
//   id (1 byte)  transaction id (2 bytes)  parameter length (2 bytes)  parameters
//
// The response repeats the transaction id of its request.
//
//   0x75 register request   flags (1 byte; 0: the record lives as long as this
//                           connection, on every adapter), then the record's
//                           data element sequence, byte for byte
//   0x76 register response  the record handle (4 bytes)
//   0x79 remove request     the record handle (4 bytes)
//   0x80 remove response    status (2 bytes, 0)
//   0x01 error response     an SDP error code (2 bytes), to either request
#include "sdp_client.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "fd_io.h"
#include "fvplatform.h"
#include "socket_errors.h"

namespace {

constexpr char DefaultPath[] = "/var/run/sdp";
constexpr uint8_t PduError = 0x01;
constexpr uint8_t PduRegisterRequest = 0x75;
constexpr uint8_t PduRegisterResponse = 0x76;
constexpr uint8_t PduRemoveRequest = 0x79;
constexpr uint8_t PduRemoveResponse = 0x80;
constexpr uint32_t HeaderLength = 5;
constexpr uint32_t MaxParameters = 0xFFFF;   // the parameter length is 16 bits
constexpr uint32_t MaxResponse = 64;         // both answers are a few bytes
constexpr int ExchangeTimeoutSeconds = 10;   // a server that hangs must not hang the listener

uint32_t Fail(uint32_t error) {
    FvSetLastError(error);
    return error;
}

int64_t NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads count bytes, or skips them when bytes is none, as they come, until
// the deadline: a server that stops halfway cannot hold the caller longer.
bool ReadAll(int fd, uint8_t* bytes, size_t count, int64_t deadline) {
    uint8_t skipped[64];
    while (count > 0) {
        int64_t left = deadline - NowMilliseconds();
        if (left <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        uint8_t* into = bytes != nullptr ? bytes : skipped;
        size_t room = bytes != nullptr ? count : (count < sizeof(skipped) ? count : sizeof(skipped));
        ssize_t got = recv(fd, into, room, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        if (bytes != nullptr) {
            bytes += got;
        }
        count -= static_cast<size_t>(got);
    }
    return true;
}

void HeaderPut(uint8_t* header, uint8_t id, uint16_t transaction, uint32_t parameterLength) {
    header[0] = id;
    header[1] = static_cast<uint8_t>(transaction >> 8);
    header[2] = static_cast<uint8_t>(transaction);
    header[3] = static_cast<uint8_t>(parameterLength >> 8);
    header[4] = static_cast<uint8_t>(parameterLength);
}

// Sends a request of header and parameters (given in two parts, the record
// apart from what precedes it) in one write, and reads its whole response:
// the header, then as many parameter bytes as it announces. The response's
// id and its first MaxResponse parameter bytes come back (the answers used
// here are shorter; the rest is read and dropped); false when the exchange
// broke, timed out, or the response is not this request's.
bool Exchange(SdpConnection* connection, uint8_t id, const uint8_t* first, uint32_t firstLength,
              const uint8_t* second, uint32_t secondLength, uint8_t* responseId, uint8_t* response,
              uint32_t* responseLength) {
    uint32_t parameterLength = firstLength + secondLength;
    if (parameterLength > MaxParameters) {
        return false;
    }
    uint8_t* pdu = static_cast<uint8_t*>(malloc(HeaderLength + parameterLength));
    if (pdu == nullptr) {
        return false;
    }
    uint16_t transaction = connection->nextTransaction++;
    HeaderPut(pdu, id, transaction, parameterLength);
    if (firstLength > 0) {
        memcpy(pdu + HeaderLength, first, firstLength);
    }
    if (secondLength > 0) {
        memcpy(pdu + HeaderLength + firstLength, second, secondLength);
    }
    // The server takes a request with one recv() and treats what has arrived
    // as the whole PDU, so a request leaves in one send; the helper only
    // finishes a send that a signal cut short.
    bool sent = SocketSendAll(connection->fd, pdu, HeaderLength + parameterLength);
    free(pdu);
    if (!sent) {
        return false;
    }
    int64_t deadline = NowMilliseconds() + ExchangeTimeoutSeconds * 1000;
    uint8_t answer[HeaderLength];
    if (!ReadAll(connection->fd, answer, sizeof(answer), deadline)) {
        return false;
    }
    uint32_t length = static_cast<uint32_t>(answer[3]) << 8 | answer[4];
    uint16_t answered = static_cast<uint16_t>(answer[1] << 8 | answer[2]);
    uint32_t kept = length < MaxResponse ? length : MaxResponse;
    if (!ReadAll(connection->fd, response, kept, deadline) ||
        !ReadAll(connection->fd, nullptr, length - kept, deadline) || answered != transaction) {
        return false;
    }
    *responseId = answer[0];
    *responseLength = kept;
    return true;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

const char* SdpServerPath() {
    const char* override = getenv("FVO_SDP_SOCKET");
    return override != nullptr && override[0] != '\0' ? override : DefaultPath;
}

uint32_t SdpConnect(SdpConnection* connection) {
    const char* path = SdpServerPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path)) {
        return Fail(FvWsaEInvalid);
    }
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Fail(SocketErrorFromErrno(errno));
    }
    timeval timeout{ExchangeTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return Fail(FvWsaENetDown);
    }
    connection->fd = fd;
    return 0;
}

uint32_t SdpRecordRegister(SdpConnection* connection, const uint8_t* record, uint32_t length, uint32_t* handle) {
    const uint8_t flags = 0;
    if (length == 0 || length > MaxParameters - sizeof(flags)) {
        return Fail(FvErrorInvalidParameter);
    }
    uint8_t id = 0;
    uint8_t parameters[MaxResponse];
    uint32_t parameterLength = 0;
    if (!Exchange(connection, PduRegisterRequest, &flags, sizeof(flags), record, length, &id, parameters,
                  &parameterLength)) {
        return Fail(FvWsaENetDown);
    }
    if (id == PduError) {
        return Fail(FvErrorInvalidParameter);  // the server refused the record
    }
    if (id != PduRegisterResponse || parameterLength != 4) {
        return Fail(FvWsaENetDown);
    }
    *handle = BigEndian32(parameters);
    return 0;
}

uint32_t SdpRecordDelete(SdpConnection* connection, uint32_t handle) {
    uint8_t request[4] = {static_cast<uint8_t>(handle >> 24), static_cast<uint8_t>(handle >> 16),
                          static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle)};
    uint8_t id = 0;
    uint8_t parameters[MaxResponse];
    uint32_t parameterLength = 0;
    if (!Exchange(connection, PduRemoveRequest, request, sizeof(request), nullptr, 0, &id, parameters,
                  &parameterLength)) {
        return Fail(FvWsaENetDown);
    }
    if (id != PduRemoveResponse || parameterLength < 2 || parameters[0] != 0 || parameters[1] != 0) {
        return Fail(FvWsaServiceNotFound);
    }
    return 0;
}

void SdpDisconnect(SdpConnection* connection) {
    if (connection->fd >= 0) {
        close(connection->fd);
        connection->fd = -1;
    }
}
