#include "fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// One call of a transfer: moves up to size bytes at bytes.
using TransferStep = ssize_t (*)(int fd, uint8_t* bytes, size_t size);

bool TransferAll(int fd, uint8_t* bytes, size_t size, TransferStep step) {
    size_t done = 0;
    while (done < size) {
        const ssize_t count = step(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            errno = 0;  // the stream ended, or a file takes nothing more
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

// The writers only read the bytes; the step's pointer is not const so that
// one loop serves both directions.
uint8_t* Bytes(const void* data) {
    return static_cast<uint8_t*>(const_cast<void*>(data));
}

}  // namespace

bool SocketSendAll(int fd, const void* data, size_t size) {
    return TransferAll(fd, Bytes(data), size,
                       [](int f, uint8_t* b, size_t n) { return send(f, b, n, MSG_NOSIGNAL); });
}

bool SocketReceiveAll(int fd, void* data, size_t size) {
    return TransferAll(fd, static_cast<uint8_t*>(data), size, [](int f, uint8_t* b, size_t n) { return recv(f, b, n, 0); });
}

bool FileWriteAll(int fd, const void* data, size_t size) {
    return TransferAll(fd, Bytes(data), size, [](int f, uint8_t* b, size_t n) { return write(f, b, n); });
}

bool FileReadAll(int fd, void* data, size_t size) {
    return TransferAll(fd, static_cast<uint8_t*>(data), size, [](int f, uint8_t* b, size_t n) { return read(f, b, n); });
}
