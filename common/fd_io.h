// Whole transfers on a descriptor: each call goes on after a short count
// and after a signal (EINTR) until every byte has moved. False when the call
// fails (errno tells why) or when the stream ends, or a file takes nothing
// more, first (errno 0).
#pragma once

#include <cstddef>

// send() with MSG_NOSIGNAL: a peer that went away must not end the process
// with SIGPIPE.
bool SocketSendAll(int fd, const void* data, size_t size);
bool SocketReceiveAll(int fd, void* data, size_t size);
// write() and read(), for files.
bool FileWriteAll(int fd, const void* data, size_t size);
bool FileReadAll(int fd, void* data, size_t size);
