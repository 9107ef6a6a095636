// vsgate's HTTP side under load, measured end to end with real parts:
// simulated cameras in this process, vsgate as a program, raw TCP clients.
// Prints a Markdown table:
//   - memory and threads per idle connection (1000 held open);
//   - CPU per MJPEG viewer (5 frames/s, 320 pixels wide), as viewers per core;
//   - /healthz and GET /api/cameras latency, p50 and p99, alone and while
//     MJPEG viewers, idle connections and slow-header clients hold on.
//
//   http_load_bench [--vsgate PATH] [--label TEXT] [--viewers 200] [--idle 1000]
//                   [--slow 100] [--requests 200] [--timeout-ms 2000]
//
// --vsgate runs another build of vsgate (an earlier one, as the baseline).
// Each request is a connection of its own; one not answered within the
// time-out counts at the time-out and is reported as missing.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"
#include "loopback.h"
#include "raw_http.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::GatewayProcess;
using kit::gateway::test::RawHttpConnection;
using kit::gateway::test::SimulatedCameras;
using kit::gateway::test::TimedGet;

// `cameras` is also the divisor that spreads the viewers over the cameras, and the percentiles
// need at least one measured request, so neither `cameras` nor `requests` may be 0.
struct Settings {
  std::string vsgate;
  std::string label = "this build";
  int viewers = 200;
  int idle = 1000;
  int slow = 100;
  int requests = 200;
  int timeout_ms = 2000;
  int cameras = 4;
};

// A snapshot. cpu_seconds is the total since the process started, so it says something about load
// only as the difference of two snapshots.
struct ProcessFigures {
  long resident_kib = 0;
  long threads = 0;
  double cpu_seconds = 0;
};

// Reads the memory and thread lines from /proc/PID/status and the CPU time from /proc/PID/stat.
// The process must still have its /proc entry.
ProcessFigures Figures(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.resident_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::strtol(line.c_str() + 8, nullptr, 10);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field of stat is the program name in parentheses, which may itself hold spaces or
  // parentheses. Cutting after the last ')' and the blank behind it makes the rest safe to split,
  // starting at field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks per second, 150 + 100
    // ticks come to 2.5 s.
    if (i == 14 || i == 15) ticks += std::strtol(field.c_str(), nullptr, 10);
    if (i == 15) break;
  }
  f.cpu_seconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
  return f;
}

// MJPEG viewers read by one thread; it counts the parts each one gets.
class Viewers {
 public:
  // Opens the connections and sends the requests before the reading thread starts. From then on
  // the list of connections does not change and that thread alone uses it, so it needs no lock.
  // Viewer i watches camera i % cameras: with 4 cameras, viewer 5 gets cam1.
  Viewers(const std::string& host, int port, int count, int cameras) {
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<RawHttpConnection>(host, port);
      c->Send("GET /api/cameras/cam" + std::to_string(i % cameras) +
                  "/live.mjpeg?fps=5&width=320 HTTP/1.1\r\nHost: localhost\r\n\r\n",
              2s);
      connections_.push_back(std::move(c));
    }
    // Must have its full size before the thread starts, since Run indexes it by connection.
    since_.assign(connections_.size(), 0);
    thread_ = std::thread([this] { Run(); });
  }
  // The thread uses the members, so it has to be joined before they are destroyed; destroying a
  // std::thread that is still joinable would end the program.
  ~Viewers() {
    stop_ = true;
    thread_.join();
  }
  std::size_t bytes() const { return bytes_; }
  std::size_t open() const { return open_; }
  // Viewers that got something since the last call.
  std::size_t served() {
    // Reading and zeroing under one lock means that bytes Run adds meanwhile fall into either this
    // interval or the next and are not lost.
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& b : since_) {
      n += b > 0;
      b = 0;
    }
    return n;
  }

 private:
  // Takes what has arrived on each connection without waiting, so a silent viewer does not hold up
  // the others. What it counts is bytes, not MJPEG parts. The totals are published after a full
  // pass, so bytes() and open() do not show a half-finished one; before the first pass both are 0.
  void Run() {
    while (!stop_) {
      std::size_t total = 0, open = 0;
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        bool closed = false;
        const std::size_t got = connections_[i]->Drain(0ms, closed);
        total += got;
        open += !closed;
        std::lock_guard lock(mutex_);
        since_[i] += got;
      }
      bytes_ += total;
      open_ = open;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::vector<std::unique_ptr<RawHttpConnection>> connections_;
  std::mutex mutex_;                // since_
  std::vector<std::size_t> since_;  // bytes per viewer since served() was asked
  std::atomic<std::size_t> bytes_{0}, open_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Clients that send a header byte a second, opening a new one when vsgate
// ends theirs.
class SlowHeaders {
 public:
  SlowHeaders(const std::string& host, int port, int count) : host_(host), port_(port) {
    for (int i = 0; i < count; ++i) connections_.push_back(Open());
    thread_ = std::thread([this] {
      while (!stop_) {
        // A failed send means the connection is finished; assigning the new one destroys the old,
        // so the number of slow clients stays at `count`.
        for (auto& c : connections_)
          if (!c->Send("X", 0ms)) c = Open();
        // The second is slept in ten slices so that the destructor waits for about 100 ms and not
        // for the full pause.
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~SlowHeaders() {
    stop_ = true;
    thread_.join();
  }

 private:
  // The request breaks off inside a header value, with no line end. Each later "X" only makes that
  // value longer, and without the closing blank line the request never completes.
  std::unique_ptr<RawHttpConnection> Open() {
    auto c = std::make_unique<RawHttpConnection>(host_, port_);
    c->Send("GET /api/cameras HTTP/1.1\r\nHost: localhost\r\nX-Slow: ", 100ms);
    return c;
  }
  std::string host_;
  int port_;
  std::vector<std::unique_ptr<RawHttpConnection>> connections_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `missing` is part of `count`, not in addition to it.
struct Latency {
  double p50 = 0, p99 = 0;
  int missing = 0;
  int count = 0;
};

// Sends the requests one after another, so the figures are those of a single client. Any status
// other than 200 counts as missing, an error answer included, and enters at the time-out so that
// failures raise the percentiles instead of dropping out of them.
Latency Measure(const std::string& host, int port, const std::string& path, const Settings& s) {
  std::vector<double> ms;
  Latency l;
  for (int i = 0; i < s.requests; ++i) {
    const auto r = TimedGet(host, port, path, "", std::chrono::milliseconds(s.timeout_ms));
    if (r.status != 200) {
      ++l.missing;
      ms.push_back(s.timeout_ms);
    } else {
      ms.push_back(r.milliseconds);
    }
    std::this_thread::sleep_for(5ms);
  }
  std::sort(ms.begin(), ms.end());
  l.count = int(ms.size());
  // With 200 requests p50 is index 100 and p99 index 200 * 99 / 100 = 198, the second largest. Two
  // missing answers are therefore enough to bring p99 to the time-out.
  l.p50 = ms[ms.size() / 2];
  l.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return l;
}

std::string Text(const Latency& l) {
  char out[160];
  // The temporary string behind c_str() lives until the end of this full expression, which covers
  // the snprintf call; moving the pointer into a variable first would leave it dangling.
  std::snprintf(out, sizeof out, "p50 %.1f ms, p99 %.1f ms%s", l.p50, l.p99,
                l.missing ? (", " + std::to_string(l.missing) + " of " + std::to_string(l.count) +
                             " unanswered")
                                .c_str()
                          : "");
  return out;
}

// Leaves through std::exit, which does not go back to main, so the scratch directory is removed
// here.
void Require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "http_load_bench: %s\n", what.c_str());
  kit::test::remove_scratch_dir();
  std::exit(1);
}

void Run(const Settings& s) {
  SimulatedCameras cameras(s.cameras, [](int, emulator::Options& o) {
    o.resolution = 6;
    o.frame_rate = 25;
    o.key_interval = 25;
  });
  GatewayOptions options;
  options.program = s.vsgate;
  options.log_level = "warning";
  // Room for the bench's connections from its one address.
  options.http_extra = "  max_connections: 4096\n  max_connections_per_address: 4096\n";
  if (!s.vsgate.empty()) options.http_extra.clear();  // an earlier build has no such keys
  GatewayProcess gateway(cameras, options);
  std::string why;
  Require(gateway.Start(why) && gateway.WaitForStreaming(std::size_t(s.cameras), 30s),
          "vsgate did not stream: " + why + gateway.Log());
  const std::string host = gateway.host();
  const int port = gateway.http_port();
  const pid_t pid = gateway.pid();
  std::printf("| %s | | |\n|---|---|---|\n", s.label.c_str());

  // Both paths are timed before any client holds on, as the "alone" columns of the last rows.
  const Latency healthz_alone = Measure(host, port, "/healthz", s);
  const Latency cameras_alone = Measure(host, port, "/api/cameras", s);

  // Idle connections: what each one costs.
  const ProcessFigures before_idle = Figures(pid);
  {
    // The scope closes these connections at its end; the pause after it gives vsgate time to let
    // go of them before the CPU is measured.
    std::vector<std::unique_ptr<RawHttpConnection>> idle;
    for (int i = 0; i < s.idle; ++i)
      idle.push_back(std::make_unique<RawHttpConnection>(host, port));
    std::this_thread::sleep_for(1s);
    const ProcessFigures with_idle = Figures(pid);
    // The cost is the difference divided by the number of connections: from 20000 to 60000 KiB
    // with 1000 open is +40.0 KiB each.
    std::printf(
        "| %d idle connections | %+.1f KiB and %+.2f threads each | RSS %ld -> %ld KiB, "
        "threads %ld -> %ld |\n",
        s.idle, double(with_idle.resident_kib - before_idle.resident_kib) / s.idle,
        double(with_idle.threads - before_idle.threads) / s.idle, before_idle.resident_kib,
        with_idle.resident_kib, before_idle.threads, with_idle.threads);
  }
  std::this_thread::sleep_for(1s);

  // Viewers: CPU each, against the same window without them.
  const auto cpu_over = [&](std::chrono::seconds window) {
    const ProcessFigures a = Figures(pid);
    std::this_thread::sleep_for(window);
    const ProcessFigures b = Figures(pid);
    // CPU seconds per second of wall time, that is cores in use: 12 s of CPU in a 10 s window is
    // 1.2.
    return (b.cpu_seconds - a.cpu_seconds) / double(window.count());
  };
  // vsgate handles the camera streams even with no viewer, so this share is subtracted from the
  // viewing figure below.
  const double cpu_quiet = cpu_over(5s);
  {
    Viewers viewers(host, port, s.viewers, s.cameras);
    std::this_thread::sleep_for(3s);  // every camera's decoder is warm
    const std::size_t bytes_before = viewers.bytes();
    // The result is dropped on purpose: the call zeroes the counts, so the next one covers the
    // measured window and not the warm-up.
    viewers.served();
    const auto start = Clock::now();
    const double cpu_viewing = cpu_over(10s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t served = viewers.served();
    // Divides by the viewers that received data, not by those requested. With 2.2 cores viewing,
    // 0.2 quiet and 200 served, a viewer costs 0.01 core, which prints as 100 per core. With none
    // served both figures are 0, avoiding a division by zero.
    const double per_viewer = served ? (cpu_viewing - cpu_quiet) / double(served) : 0.0;
    std::printf(
        "| %d MJPEG viewers (5 fps, 320 wide, %d cameras) | %.0f viewers per core | %zu "
        "served in 10 s; CPU %.2f cores viewing, %.2f quiet; %.0f kB/s per served "
        "viewer |\n",
        s.viewers, s.cameras, per_viewer > 0 ? 1.0 / per_viewer : 0.0, served, cpu_viewing,
        cpu_quiet,
        served ? double(viewers.bytes() - bytes_before) / seconds / double(served) / 1000.0 : 0.0);

    // Everything at once.
    std::vector<std::unique_ptr<RawHttpConnection>> idle;
    for (int i = 0; i < s.idle; ++i)
      idle.push_back(std::make_unique<RawHttpConnection>(host, port));
    // The viewers above are still in scope, so viewers, idle connections and slow clients all hold
    // on during the two measurements that follow.
    SlowHeaders slow(host, port, s.slow);
    std::this_thread::sleep_for(1s);
    const Latency healthz_loaded = Measure(host, port, "/healthz", s);
    const Latency cameras_loaded = Measure(host, port, "/api/cameras", s);
    const ProcessFigures loaded = Figures(pid);
    std::printf("| /healthz | alone: %s | loaded: %s |\n", Text(healthz_alone).c_str(),
                Text(healthz_loaded).c_str());
    std::printf("| GET /api/cameras | alone: %s | loaded: %s |\n", Text(cameras_alone).c_str(),
                Text(cameras_loaded).c_str());
    std::printf(
        "| loaded: %d viewers, %d idle, %d slow-header clients | %zu streams still open "
        "| vsgate RSS %ld KiB, %ld threads |\n",
        s.viewers, s.idle, s.slow, viewers.open(), loaded.resident_kib, loaded.threads);
  }
  std::printf("\n");
  std::fflush(stdout);
  // A gateway that died under the load fails the run even though its table has already been
  // printed.
  Require(gateway.running(), "vsgate ended under the load:\n" + gateway.Log());
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  // Options come in pairs of key and value, hence the step of 2; a last word without a partner is
  // not looked at.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--vsgate")
      s.vsgate = value;
    else if (key == "--label")
      s.label = value;
    else if (key == "--viewers")
      s.viewers = std::stoi(value);
    else if (key == "--idle")
      s.idle = std::stoi(value);
    else if (key == "--slow")
      s.slow = std::stoi(value);
    else if (key == "--requests")
      s.requests = std::stoi(value);
    else if (key == "--timeout-ms")
      s.timeout_ms = std::stoi(value);
    else if (key == "--cameras")
      s.cameras = std::stoi(value);
    else {
      std::fprintf(stderr, "http_load_bench: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  kit::test::enter_scratch_dir();
  Run(s);
  kit::test::remove_scratch_dir();
  return 0;
}
