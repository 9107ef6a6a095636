#pragma once
// What the harnesses share: a quiet scratch directory to run in, loopback
// sockets to feed outside bytes through the real receive calls, and a
// reader that splits one input into the pieces a harness needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit::fuzz {

// Once per process: moves into a fresh scratch directory (the exception log
// lands there) and sends standard output (the library's trace) to
// /dev/null. Harnesses call it from their first input.
void PrepareProcess();

// A random address in 127.0.0.0/8 (never .0, .255 or 127.0.0.1).
std::string LoopbackAddress();

// A listening TCP socket on address:port (0: any port); -1 on failure.
int Listen(const std::string& address, unsigned short port);
// The port a socket is bound to.
unsigned short BoundPort(int socket);
// Writes every byte (blocking) and ends the sending side, then reads and
// drops whatever the client sends until it closes, and closes the socket:
// the client sees all of the bytes and then the end, never a reset.
void WriteAllAndClose(int socket, std::string_view bytes);

// Reads an input front to back: small numbers for choices, then pieces.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // One byte (0 when the input is used up).
  uint8_t Byte();
  // A number in [0, limit) from one byte.
  unsigned Choice(unsigned limit) { return limit == 0 ? 0 : Byte() % limit; }
  // A 16-bit number from two bytes.
  uint16_t Word();
  // Up to `count` bytes.
  std::string_view Take(size_t count);
  std::string_view Rest() { return Take(size_ - at_); }
  size_t Remaining() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace kit::fuzz

// The libFuzzer entry point every harness defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
