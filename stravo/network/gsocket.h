#pragma once
// Free helpers over blocking POSIX TCP sockets: resolve, connect, send,
// receive, readiness poll, close. Sockets stay blocking; readiness is always
// polled first, so no socket call waits with a time-out of its own.
#include <cstdint>

namespace stravo::GSocket {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
// The "no address" result of ResolveAddress (all bits set, as INADDR_NONE).
inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// How long Receive waits for data before it gives up.
inline constexpr int kReceiveTimeoutMs = 300000;

// IPv4 address of a dotted address or a host name, in network byte order,
// or kNoAddress.
uint32_t ResolveAddress(const char* name);

// A connected TCP socket to server:port, or kInvalidSocket (with trace lines).
SocketHandle Connect(const char* server, int port);

// Sends the whole buffer, yielding between partial sends. Never raises
// SIGPIPE.
bool Send(SocketHandle s, const void* buf, int len);

// Zero-fills data_buf, waits up to timeout_ms for data and reads once.
// False on a poll or receive failure, on the peer's close and on time-out.
bool Receive(SocketHandle s, void* data_buf, int buf_size, int* count,
             int timeout_ms = kReceiveTimeoutMs);

// Receive's read alone, for a caller that has just seen s readable: reads
// once, without zeroing the buffer or polling again; the same result and
// trace lines.
bool ReceiveReady(SocketHandle s, void* data_buf, int buf_size, int* count);

// Reads what is already waiting, without waiting: the byte count, or 0 when
// nothing waits, the peer has closed or the read fails (the next poll and
// Receive or ReceiveReady report those).
int ReceiveWaiting(SocketHandle s, void* data_buf, int buf_size);

// -1 the poll failed, 0 nothing to read, 1 readable (data, end of stream or
// an error that the next receive reports). Does not wait.
int CheckReadCondition(SocketHandle s);

// As CheckReadCondition, but waits up to wait_ms inside the poll, so that
// bytes are seen as soon as they arrive.
int WaitReadCondition(SocketHandle s, int wait_ms);

// Shuts down both directions.
bool Shutdown(SocketHandle s);

// Shutdown, then closes the handle; true if both succeeded.
bool Close(SocketHandle s);

// The peer's address (host byte order), port and "%s:%u" text.
bool GetPeerAddress(SocketHandle s, uint32_t* address, unsigned* port, char* text, int text_size);

// The last socket error of the calling thread.
int LastError();

}  // namespace stravo::GSocket
