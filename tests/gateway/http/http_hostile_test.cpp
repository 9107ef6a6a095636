// vsgate's HTTP side against hostile clients, as a program on loopback: a
// table of attacks, each judged by the answer every attacking connection
// gets, by vsgate staying up, by how much its resident memory grows at
// most, and by /healthz answering within a second while the attack goes on.
// Then the connection limits and the slots kept for /healthz.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"
#include "loopback.h"
#include "raw_http.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "hostile-test-token";
const std::string kBearer = std::string("Bearer ") + kToken;
constexpr int kClosed = 0;  // the expected "answer": closed without one
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps what is freed for a while: memory is
// judged in the plain build only.
constexpr bool kMemoryJudged = false;
#else
constexpr bool kMemoryJudged = true;
#endif

// The limits the table meets, shortened for a test.
const std::string kLimits = "  tokens: [\"" + std::string(kToken) +
                            "\"]\n"
                            "  max_body: 4194304\n"
                            "  request_timeout_ms: 2000\n"
                            "  idle_timeout_ms: 2000\n"
                            "  write_timeout_ms: 2000\n"
                            "  stream_backlog: 262144\n"
                            "  max_connections_per_address: 1000\n";

long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The highest resident memory of `pid` while it lives, sampled often.
class PeakMemory {
 public:
  explicit PeakMemory(pid_t pid)
      : pid_(pid), start_(ResidentKib(pid)), peak_(start_), thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), ResidentKib(pid_));
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~PeakMemory() {
    stop_ = true;
    thread_.join();
  }
  long growth_kib() const { return peak_ - start_; }

 private:
  pid_t pid_;
  long start_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

std::string DeepJson(std::size_t levels) { return Repeat('[', levels) + Repeat(']', levels); }

std::string Chunked(const std::string& piece) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

std::string Request(const std::string& method, const std::string& path, bool credentials,
                    const std::string& fields) {
  return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" +
         (credentials ? "Authorization: " + kBearer + "\r\n" : "") + fields;
}

const std::string kSettings = "/api/cameras/cam0/settings";
const std::string kMegabyte = Repeat('a', 1 << 20);

struct Hostile {
  const char* name;
  int connections;
  std::string opening;  // sent on each connection as it opens
  // Called for each connection every `every` while the attack is held;
  // false when the connection is done with (closed, say).
  std::function<bool(RawHttpConnection&)> tick;
  std::chrono::milliseconds every;
  std::chrono::milliseconds hold;  // how long the attack goes on before the answers are read
  int answer;                      // what each connection gets, or kClosed
  long memory_bound_kib;           // peak growth of vsgate's resident memory
  std::size_t taken_bound = 0;     // bytes vsgate may take of each connection (0: any)
  int receive_buffer = 0;          // the attacker's socket receive buffer
  bool read_to_close = false;      // the answer is judged by reading until the close
  bool answer_first = false;       // the answer's head is read as soon as the request is sent
};

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

std::function<bool(RawHttpConnection&)> SendEach(std::string piece) {
  return [piece](RawHttpConnection& c) { return c.Send(piece, 20ms); };
}

bool Reads(RawHttpConnection& c) {
  bool closed = false;
  c.Drain(1ms, closed);
  return !closed;
}

const std::vector<Hostile>& Table() {
  static const std::vector<Hostile> table = {
      {"DeepJsonOf100000LevelsChunked", 1,
       Request("PUT", kSettings, true, "Transfer-Encoding: chunked\r\n\r\n") +
           Chunked(DeepJson(100000)) + "0\r\n\r\n",
       nullptr, 100ms, 200ms, 400, 8 * 1024},
      {"DeepJsonOfAMillionLevels", 1,
       Request("PUT", kSettings, true, "Content-Length: 2000000\r\n\r\n") + DeepJson(1000000),
       nullptr, 100ms, 200ms, 400, 8 * 1024},
      {"ChunkedBodyOf256MegabytesWithoutCredentials", 1,
       Request("PUT", kSettings, false, "Transfer-Encoding: chunked\r\n\r\n"),
       SendEach(Chunked(kMegabyte)), 5ms, 2000ms, 401, 8 * 1024, 8 << 20},
      {"ChunkedBodyOf256MegabytesWithCredentials", 1,
       Request("PUT", kSettings, true, "Transfer-Encoding: chunked\r\n\r\n"),
       SendEach(Chunked(kMegabyte)), 5ms, 2000ms, 413, 8 * 1024, 12 << 20},
      {"PlainBodyOf256MegabytesWithoutCredentials", 1,
       Request("PUT", kSettings, false, "Content-Length: 268435456\r\n\r\n"), SendEach(kMegabyte),
       5ms, 2000ms, 401, 8 * 1024, 8 << 20},
      {"PlainBodyOf256MegabytesWithCredentials", 1,
       Request("PUT", kSettings, true, "Content-Length: 268435456\r\n\r\n"), SendEach(kMegabyte),
       5ms, 2000ms, 413, 8 * 1024, 8 << 20},
      {"ExpectContinueWithoutCredentialsGetsTheRefusalFirst", 1,
       Request("PUT", kSettings, false,
               "Content-Length: 268435456\r\nExpect: 100-continue\r\n\r\n"),
       nullptr, 100ms, 300ms, 401, 8 * 1024},
      {"ExpectContinueOverTheLimitGetsTheRefusalFirst", 1,
       Request("PUT", kSettings, true, "Content-Length: 268435456\r\nExpect: 100-continue\r\n\r\n"),
       nullptr, 100ms, 300ms, 413, 8 * 1024},
      {"HeaderBlockOf64Megabytes", 1, "GET /api/cameras HTTP/1.1\r\nHost: localhost\r\n",
       SendEach("X-Filler: " + kMegabyte + "\r\n"), 5ms, 2000ms, 431, 8 * 1024, 8 << 20},
      {"TenThousandHeaderFields", 1,
       [] {
         std::string r = Request("GET", "/api/cameras", true, "");
         for (int i = 0; i < 10000; ++i) r += "X-F" + std::to_string(i) + ": 1\r\n";
         return r + "\r\n";
       }(),
       nullptr, 100ms, 300ms, 431, 8 * 1024},
      {"SlowlorisOf48ClientsAByteEach300Milliseconds", 48, "GET /api/cameras HTTP/1.1\r\n",
       SendEach("X"), 300ms, 1500ms, 408, 8 * 1024},
      {"SixHundredIdleConnections", 600, "", nullptr, 500ms, 1500ms, kClosed, 16 * 1024},
      {"FortyMjpegViewers", 40, Request("GET", "/api/cameras/cam0/live.mjpeg?fps=10", true, "\r\n"),
       Reads, 20ms, 3000ms, 200, 16 * 1024, 0, 0, false, true},
      {"FortyMjpegViewersThatStopReading", 40,
       Request("GET", "/api/cameras/cam0/live.mjpeg?fps=25&width=640", true, "\r\n"), nullptr,
       100ms, 8000ms, 200, 32 * 1024, 0, 4096, true, true},
  };
  return table;
}

class HostileClients : public ::testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override {
    GatewayOptions options;
    options.http_extra = kLimits;
    options.authorization = kBearer;
    gateway_ = std::make_unique<GatewayProcess>(cameras_, options);
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
    ASSERT_TRUE(gateway_->WaitForStreaming(1, 30s)) << gateway_->Log();
  }

  SimulatedCameras cameras_{1, [](int, emulator::Options& o) {
                              o.resolution = 6;
                              o.frame_rate = 25;
                              o.key_interval = 25;
                            }};
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_P(HostileClients, AreAnsweredWithinTheirMemoryWhileHealthzAnswers) {
  const Hostile& h = GetParam();
  const std::string host = gateway_->host();
  const int port = gateway_->http_port();
  // A picture is being decoded before the memory is watched.
  ASSERT_EQ(TimedGet(host, port, "/api/cameras/cam0/live.jpg", kBearer, 5s).status, 200);

  PeakMemory memory(gateway_->pid());
  std::vector<std::unique_ptr<RawHttpConnection>> attackers;
  for (int i = 0; i < h.connections; ++i) {
    attackers.push_back(std::make_unique<RawHttpConnection>(host, port, "", h.receive_buffer));
    ASSERT_TRUE(attackers.back()->ok()) << i;
    attackers.back()->Send(h.opening, 2s);
  }
  std::vector<int> first(attackers.size(), 0);
  if (h.answer_first)
    for (std::size_t i = 0; i < attackers.size(); ++i) first[i] = attackers[i]->ReadStatus(3s);
  std::vector<bool> active(attackers.size(), true);
  std::vector<double> healthz;
  std::atomic<bool> holding{true};
  std::thread prober([&] {
    while (holding) {
      const TimedReply r = TimedGet(host, port, "/healthz", "", 1000ms);
      healthz.push_back(r.status == 200 ? r.milliseconds : 1e9);
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto until = Clock::now() + h.hold;
  while (Clock::now() < until) {
    if (h.tick)
      for (std::size_t i = 0; i < attackers.size(); ++i)
        if (active[i]) active[i] = h.tick(*attackers[i]);
    std::this_thread::sleep_for(h.every);
  }
  holding = false;
  prober.join();

  for (std::size_t i = 0; i < attackers.size(); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    RawHttpConnection& c = *attackers[i];
    std::string text;
    const int status =
        h.answer_first ? first[i] : c.ReadStatus(h.answer == kClosed ? 4s : 3s, &text);
    EXPECT_EQ(status, h.answer) << text.substr(0, 300);
    if (h.answer != 200) {
      EXPECT_EQ(text.find("100 Continue"), std::string::npos);
      if (h.answer != kClosed) {
        EXPECT_NE(text.find("\"status\": " + std::to_string(status)), std::string::npos) << text;
      }
      EXPECT_TRUE(c.WaitForClose(3s));
    }
    if (h.read_to_close) {
      EXPECT_TRUE(c.WaitForClose(10s)) << "a viewer that reads nothing is dropped";
    }
    if (h.taken_bound) {
      EXPECT_LT(c.sent(), h.taken_bound);
    }
  }
  EXPECT_TRUE(gateway_->running()) << gateway_->Log();
  if (kMemoryJudged) {
    EXPECT_LT(memory.growth_kib(), h.memory_bound_kib);
  }
  std::size_t taken = 0;
  for (const auto& c : attackers) taken = std::max(taken, c->sent());
  std::printf(
      "%s: peak memory growth %ld KiB, at most %zu bytes taken of a connection, "
      "/healthz at worst %.1f ms\n",
      h.name, memory.growth_kib(), taken,
      healthz.empty() ? 0.0 : *std::max_element(healthz.begin(), healthz.end()));
  ASSERT_FALSE(healthz.empty());
  for (const double ms : healthz) EXPECT_LT(ms, 1000.0);
  // Nothing of the attack stays behind.
  attackers.clear();
  EXPECT_EQ(gateway_->Get("/api/cameras").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileClients, ::testing::ValuesIn(Table()),
                         [](const auto& info) { return std::string(info.param.name); });

// Over the per-address limit a connection gets 503 at once; over the total
// limit a few more are taken for /healthz and /metrics only, and beyond
// those 503 again.
TEST(HttpConnectionLimits, RefuseWith503AndKeepSlotsForHealthz) {
  SimulatedCameras cameras(1);
  GatewayOptions options;
  options.http_extra = "  max_connections: 20\n  max_connections_per_address: 10\n";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  const std::string host = gateway.host();
  const int port = gateway.http_port();
  const auto idle_from = [&](const std::string& source, int n) {
    std::vector<std::unique_ptr<RawHttpConnection>> held;
    for (int i = 0; i < n; ++i)
      held.push_back(std::make_unique<RawHttpConnection>(host, port, source));
    return held;
  };
  const auto get_from = [&](const std::string& source, const std::string& path) {
    RawHttpConnection c(host, port, source);
    c.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 1s);
    return c.ReadStatus(2s);
  };
  const std::string a = kit::test::unique_loopback_address();
  auto from_a = idle_from(a, 10);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(get_from(a, "/healthz"), 503) << "the eleventh from one address";

  const std::string b = kit::test::unique_loopback_address();
  auto from_b = idle_from(b, 10);
  std::this_thread::sleep_for(200ms);
  const std::string c = kit::test::unique_loopback_address();
  EXPECT_EQ(get_from(c, "/api/cameras"), 503) << "the total is reached";
  EXPECT_EQ(get_from(c, "/healthz"), 200) << "kept for /healthz";
  EXPECT_EQ(get_from(c, "/metrics"), 200) << "kept for /metrics";
  auto reserved = idle_from(c, 16);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(get_from(c, "/healthz"), 503) << "beyond the kept slots";

  from_a.clear();
  from_b.clear();
  reserved.clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(get_from(a, "/api/cameras"), 200) << "slots come back as connections close";
  EXPECT_TRUE(gateway.running());
}

}  // namespace
}  // namespace kit::gateway::test
