// One command-line exchange against the simulated server, beside the bare
// network work it contains: a TCP connect plus one line round trip, and one
// more line round trip on an open connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "config/command_line_client.h"
#include "emulator/emulator.h"

namespace {

using vistrel::CommandLineClient;

std::string FreshLoopbackAddress() {
  std::random_device seed;
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(seed)) + "." + std::to_string(part(seed)) + "." +
         std::to_string(part(seed));
}

// One emulator for the whole run, on an address of its own.
emulator::Server& Server() {
  static emulator::Server* server = [] {
    emulator::Options options;
    options.bind = FreshLoopbackAddress();
    options.ports.http = 0;
    options.ports.event = 0;
    options.ports.motion = 0;
    options.ports.rs485 = 0;
    auto* s = new emulator::Server(options);
    s->Start();
    return s;
  }();
  return *server;
}

int Connect(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(23);
  inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads byte by byte (as the client does) until `line` has been received.
bool ReadUntil(int fd, const std::string& line) {
  std::string current;
  char byte;
  while (recv(fd, &byte, 1, 0) == 1) {
    current += byte;
    if (byte != '\n') continue;
    if (current == line) return true;
    current.clear();
  }
  return false;
}

void Send(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Connect, login and mode switch, read the mode line, close: the set-up
// round trip every exchange begins with.
void BM_BareConnectAndRoundTrip(benchmark::State& state) {
  const std::string address = Server().options().bind;
  for (auto _ : state) {
    const int fd = Connect(address);
    Send(fd, "admin:admin\r\ntelnetswitch\r\n");
    if (!ReadUntil(fd, "SIMPLE MODE\r\n")) state.SkipWithError("no mode line");
    close(fd);
  }
}
BENCHMARK(BM_BareConnectAndRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// One command and its reply on a connection already in simple mode.
void BM_BareCommandRoundTrip(benchmark::State& state) {
  const std::string address = Server().options().bind;
  const int fd = Connect(address);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Send(fd, "admin:admin\r\ntelnetswitch\r\n");
  ReadUntil(fd, "SIMPLE MODE\r\n");
  const std::string reply = Server().setting("video.brightness") + "\r\r\n";
  for (auto _ : state) {
    Send(fd, "video show brightness\r\n");
    if (!ReadUntil(fd, reply)) state.SkipWithError("no reply");
  }
  close(fd);
}
BENCHMARK(BM_BareCommandRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full exchange of a number query through the client.
void BM_Exchange(benchmark::State& state) {
  const std::string address = Server().options().bind;
  CommandLineClient client;
  client.SetCredentials(address.c_str(), "admin", "admin");
  client.SetTimeout(10000);
  vistrel::config::CommandRow row;
  row.kind = vistrel::config::ReplyKind::Number;
  row.range = vistrel::config::reported_range(0, 255);
  vistrel::ReplyValue value;
  for (auto _ : state) {
    if (!client.RunCommand(row, "video show brightness", &value))
      state.SkipWithError("exchange failed");
  }
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchange without the pause after each received line, to show how
// much of the time the pause takes.
void BM_ExchangeWithoutLinePause(benchmark::State& state) {
  const std::string address = Server().options().bind;
  CommandLineClient client;
  client.SetCredentials(address.c_str(), "admin", "admin");
  client.SetTimeout(10000);
  vistrel::ExchangeTimings timings;
  timings.pause_after_line_ms = 0;
  client.SetTimingsForTesting(timings);
  vistrel::config::CommandRow row;
  row.kind = vistrel::config::ReplyKind::Number;
  vistrel::ReplyValue value;
  for (auto _ : state) {
    if (!client.RunCommand(row, "video show brightness", &value))
      state.SkipWithError("exchange failed");
  }
}
BENCHMARK(BM_ExchangeWithoutLinePause)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
