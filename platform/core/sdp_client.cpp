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
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "admin_notice.h"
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

std::atomic<bool> saidMissing{false};

uint32_t Fail(uint32_t error) {
    FvSetLastError(error);
    return error;
}

void HeaderPut(uint8_t* header, uint8_t id, uint16_t transaction, uint32_t parameterLength) {
    header[0] = id;
    header[1] = static_cast<uint8_t>(transaction >> 8);
    header[2] = static_cast<uint8_t>(transaction);
    header[3] = static_cast<uint8_t>(parameterLength >> 8);
    header[4] = static_cast<uint8_t>(parameterLength);
}

// Sends a request of header and parameters (in two parts: the record is
// not copied) and reads its response. The response's id and parameters
// come back; false when the exchange broke or the response is not one.
bool Exchange(SdpConnection* connection, uint8_t id, const uint8_t* first, uint32_t firstLength,
              const uint8_t* second, uint32_t secondLength, uint8_t* responseId, uint8_t* parameters,
              uint32_t* parameterLength) {
    uint16_t transaction = connection->nextTransaction++;
    uint8_t header[HeaderLength];
    HeaderPut(header, id, transaction, firstLength + secondLength);
    if (!SocketSendAll(connection->fd, header, sizeof(header)) || !SocketSendAll(connection->fd, first, firstLength) ||
        !SocketSendAll(connection->fd, second, secondLength)) {
        return false;
    }
    uint8_t answer[HeaderLength];
    if (!SocketReceiveAll(connection->fd, answer, sizeof(answer))) {
        return false;
    }
    uint32_t length = static_cast<uint32_t>(answer[3]) << 8 | answer[4];
    uint16_t answered = static_cast<uint16_t>(answer[1] << 8 | answer[2]);
    if (answered != transaction || length > MaxResponse || !SocketReceiveAll(connection->fd, parameters, length)) {
        return false;
    }
    *responseId = answer[0];
    *parameterLength = length;
    return true;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

uint32_t SdpConnect(SdpConnection* connection) {
    const char* override = getenv("FVO_SDP_SOCKET");
    const char* path = override != nullptr && override[0] != '\0' ? override : DefaultPath;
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
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        close(fd);
        std::string text = std::string("no local SDP server at ") + path + " (" + strerror(error) +
                           "); bluetoothd must run with --compat for the service record to be registered";
        AdminNoticeOnce(&saidMissing, text.c_str());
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
