#pragma once
// The TCP socket steps shared by the two link classes: parsing a dotted
// address, socket options, and connecting within a deadline.

namespace vistrel::detail {

// Parses a dotted IPv4 address with the classic rules (a.b.c.d, a.b.c, a.b,
// a, each part decimal, octal or hex); no name lookup.
bool ParseDottedAddress(const char* text, unsigned int* networkOrder);
bool SetNonBlocking(int fd, bool nonBlocking);
bool SetTimeoutOption(int fd, int option, int milliseconds);
// Starts a connect and waits up to waitMs for it to complete; true only for
// an established connection.
bool ConnectWithin(int fd, const char* address, unsigned short port, int waitMs);
// The two halves of ConnectWithin. StartConnect: true when the connect is
// under way on a non-blocking socket (or done already). AwaitConnect: waits
// up to waitMs; true only for an established connection.
bool StartConnect(int fd, const char* address, unsigned short port);
bool AwaitConnect(int fd, int waitMs);

}  // namespace vistrel::detail
