// The login exchange with outside replies: ReceiveLine over replies cut
// into arbitrary pieces, and ParseMAC / FormatMAC over the MAC reply. The
// replies come through a socket pair whose packets keep their borders, so
// each receive sees exactly one piece.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/semaphore.h"
#include "fuzz_support.h"
#include "interface/core_api.h"
#include "network/command_conn.h"

namespace {

class FuzzedCommandConn : public stravo::SVS_CommandConn {
 public:
  FuzzedCommandConn() {
    stravo::NetworkTimeouts quick;
    quick.reply_ms = 0;
    SetTimeouts(quick);
  }
  void Adopt(int socket) {
    stravo::SemaphoreLock lock(socket_lock, __FILE__, __LINE__);
    Soc = socket;
    ++socket_generation;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::PrepareProcess();
  static stravo::StravoLibrary library;  // loaded once, for the process's life
  (void)library;

  // The input is a run of pieces, each a length byte and that many bytes
  // (0: the rest of the input).
  kit::fuzz::InputReader input(data, size);
  std::vector<std::string_view> pieces;
  std::string all;
  while (input.Remaining() > 0) {
    const unsigned length = input.Byte();
    pieces.push_back(length == 0 ? input.Rest() : input.Take(length));
    all.append(pieces.back());
  }

  // The MAC parser on its own, over the whole text.
  const stravo::MacAddress mac = stravo::ParseMAC(all.c_str());
  char text[stravo::kMacTextLength + 1];
  for (int text_size = 0; text_size <= static_cast<int>(sizeof text); text_size += 6)
    stravo::FormatMAC(mac, text, text_size);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  std::thread server([&pieces, peer = ends[1]] {
    for (std::string_view piece : pieces)
      if (!piece.empty() && send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    shutdown(peer, SHUT_WR);
  });

  FuzzedCommandConn conn;
  conn.Adopt(ends[0]);
  conn.Login("admin", "secret");
  // Unblocks the server side if the login stopped reading early.
  conn.CloseSocket();
  server.join();
  close(ends[1]);
  return 0;
}
