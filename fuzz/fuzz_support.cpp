/*
 * Prepares the process for fuzzing, provides the server side of loopback connections and cuts an
 * input into pieces. A harness listens on an address from LoopbackAddress, accepts a client itself
 * and passes that socket to WriteAllAndClose, which takes ownership of it. Setup failures abort
 * the process and socket failures come back as return values, while an exhausted input yields
 * zeros or shorter pieces.
 */
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace kit::fuzz {

void PrepareProcess() {
  static const bool prepared = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
    // Static because the captureless exit handler needs it, and constructed before atexit is
    // called so that it is destroyed only after the handler has run.
    static const std::string scratch = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch, ignored);
    });
    // Text already buffered goes to the real output before the descriptor is replaced.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
    close(null);
    return true;
  }();
  (void)prepared;
}

std::string LoopbackAddress() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> part(0, 255), host(1, 254);
  for (;;) {
    const int a = part(random), b = part(random), c = host(random);
    if (a == 0 && b == 0 && c == 1) continue;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  }
}

int Listen(const std::string& address, unsigned short port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int on = 1;
  // Lets a fixed port be bound again while old connections on it linger in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(s, 64) != 0) {
    close(s);
    return -1;
  }
  return s;
}

unsigned short BoundPort(int socket) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length) != 0) return 0;
  return ntohs(where.sin_port);
}

void WriteAllAndClose(int socket, std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // A client that has already closed gives an error here instead of a SIGPIPE that would kill
    // the process.
    const ssize_t sent = send(socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    at += static_cast<size_t>(sent);
  }
  shutdown(socket, SHUT_WR);
  char sink[4096];
  // Closing with received bytes unread would make TCP send a reset, which can discard data the
  // client has not read yet.
  for (;;) {
    const ssize_t got = recv(socket, sink, sizeof sink, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  close(socket);
}

uint8_t InputReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t InputReader::Word() {
  const uint16_t high = Byte();
  // High byte first: 1, 2 gives 258, and a lone last byte 1 gives 256.
  return static_cast<uint16_t>(high << 8 | Byte());
}

std::string_view InputReader::Take(size_t count) {
  // Compared with what is left, because at_ + count could overflow for a huge count.
  if (count > size_ - at_) count = size_ - at_;
  std::string_view piece(reinterpret_cast<const char*>(data_ + at_), count);
  at_ += count;
  return piece;
}

}  // namespace kit::fuzz
