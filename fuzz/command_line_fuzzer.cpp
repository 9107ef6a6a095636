// The command line's receive calls on a real TCP connection with outside
// bytes: ReceiveLine, ReceiveMarkedLine and ReceiveUntilClosed, in an
// order and with buffer sizes the input chooses, until the connection
// ends. Each buffer is exactly as large as the call may use.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "config/line_slot.h"
#include "config/tcp_link.h"
#include "fuzz_support.h"

namespace {

struct Listener {
  std::string address = kit::fuzz::LoopbackAddress();
  int socket = kit::fuzz::Listen(address, 0);
  unsigned short port = kit::fuzz::BoundPort(socket);
};

int Capacity(unsigned choice) {
  switch (choice % 4) {
    case 0: return static_cast<int>(vistrel::LineSlot::kCapacity);
    case 1: return 0;
    case 2: return 1 + static_cast<int>(choice % 64);
    default: return 256;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::PrepareProcess();
  static Listener* listener = new Listener;  // lives as long as the process
  if (listener->socket < 0) __builtin_trap();

  // Eight bytes of calls (two bits each: the kind, and a capacity byte);
  // the rest is what the server sends.
  kit::fuzz::InputReader input(data, size);
  const std::string_view plan = input.Take(8);
  const std::string_view bytes = input.Rest();

  vistrel::TcpLink link;
  if (!link.ConnectTimed(listener->address.c_str(), listener->port, 1000)) __builtin_trap();
  const int served = accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (served < 0) __builtin_trap();
  std::thread server([served, bytes] { kit::fuzz::WriteAllAndClose(served, bytes); });

  for (size_t step = 0;; ++step) {
    const unsigned choice = plan.empty() ? 0 : static_cast<uint8_t>(plan[step % plan.size()]);
    const int capacity = Capacity(choice >> 2);
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(capacity) + 1);
    bool more = false;
    switch (choice % 3) {
      case 0: more = link.ReceiveLine(buffer.get(), capacity); break;
      case 1: more = link.ReceiveMarkedLine(buffer.get(), capacity); break;
      default: {
        int count = -1;
        if (link.ReceiveUntilClosed(buffer.get(), capacity, &count) &&
            (count < 0 || count > capacity))
          __builtin_trap();
        more = false;
        break;
      }
    }
    if (more && std::char_traits<char>::length(buffer.get()) > static_cast<size_t>(capacity))
      __builtin_trap();
    if (!more) break;
  }
  // A reset wakes a server still writing to a client that stopped reading.
  link.Close();
  server.join();
  return 0;
}
