// Whole transfers on a descriptor: each call goes on after a short count
// and after a signal (EINTR) until every byte has moved. False when the call
// fails (errno tells why) or the stream ends first.
#pragma once

#include <cstddef>

// send() with MSG_NOSIGNAL: a peer that went away must not end the process
// with SIGPIPE.
bool SocketSendAll(int fd, const void* data, size_t size);
bool SocketReceiveAll(int fd, void* data, size_t size);
// write(), for files.
bool FileWriteAll(int fd, const void* data, size_t size);
