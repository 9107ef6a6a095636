// How the stream library scales with the number of streams: 1, 4, 16 and 64
// server objects, each connected to the same simulated server (CIF, 25
// frames a second, key frame every 25, sound on), drained by one consumer
// thread through OXC_GetAudioVideoData, as a host's fetch loop would.
//
// Per run, over 4 s after a 1 s warm-up:
//   cpu_per_stream_pct  process CPU time per stream (receive threads,
//                       parsing, queue, the copies out), in % of one core,
//                       without the consumer's own polling, which is
//                       consumer_cpu_pct (one thread for all streams);
//   delivered_ratio     video frames the consumer got / frames the server sent;
//   latency_p50_ms, latency_p99_ms  from the server handing a video frame to
//                       the kernel to the consumer having it in its buffer.
// The server runs in a child process (its encoding and sending are not
// counted); its sends are time-stamped on a shared page (send_stamps.h).
// The consumer polls every stream in turn and sleeps 0.2 ms when all queues
// are empty, which bounds what it adds to the latency.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "send_stamps.h"
#include "stravo.h"

namespace {

using scaling::SteadyNs;

constexpr double kWarmUpS = 1.0;
constexpr double kMeasureS = 4.0;
constexpr int kFrameRate = 25;

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The simulated server in a child; it quits when its pipe closes.
class ServerChild {
 public:
  ServerChild(const std::string& address, scaling::SharedStamps* stamps) {
    int p[2];
    if (pipe(p) != 0) return;
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(p[1]);
      close(ready[0]);
      scaling::RecordSendsInto(stamps);
      emulator::Options o;
      o.bind = address;
      o.resolution = 0;
      o.frame_rate = kFrameRate;
      o.key_interval = 25;
      o.max_viewers = 128;
      emulator::Server server(o);
      server.Start();
      (void)!write(ready[1], "r", 1);
      char c;
      while (read(p[0], &c, 1) > 0) {
      }
      server.Stop();
      _exit(0);
    }
    close(p[0]);
    close(ready[1]);
    quit_ = p[1];
    char c = 0;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
  }
  ~ServerChild() {
    if (quit_ >= 0) close(quit_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int quit_ = -1;
};

struct Stream {
  OXC_Handle handle = 0;
  int delivered = 0;            // video frames taken, counted from the stream's start
  std::vector<int64_t> got_ns;  // time each was taken (first kMaxFrames)
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i =
      std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void BM_Streams(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string address =
      "127.66." + std::to_string(getpid() % 200 + 1) + "." + std::to_string(count + 1);
  for (auto _ : state) {
    scaling::SharedStamps* stamps = scaling::MapSharedStamps();
    if (!stamps) {
      state.SkipWithError("no shared page");
      return;
    }
    {
      ServerChild server(address, stamps);
      std::vector<Stream> streams(static_cast<size_t>(count));
      bool connected = true;
      for (auto& s : streams) {
        s.handle = OXC_CreateObject(0);
        OXC_ErrorCode error = OXC_ErrNone;
        connected = connected && OXC_Connect(s.handle, address.c_str(), "admin", "admin", &error);
        s.got_ns.reserve(scaling::kMaxFrames);
      }
      if (!connected) state.SkipWithError("a stream did not connect");

      std::atomic<bool> stop{false};
      std::atomic<int64_t> consumer_cpu_ns{0};
      std::thread consumer([&] {
        std::vector<unsigned char> buffer(1 << 17);
        while (!stop) {
          bool any = false;
          for (auto& s : streams) {
            int type = 0, width = 0, height = 0, rate = 0, size = 0;
            bool key = false;
            while (OXC_GetAudioVideoData(s.handle, &type, &key, &width, &height, &rate, &size,
                                         buffer.data(), static_cast<int>(buffer.size()))) {
              any = true;
              if (type != OXC_FrameVideo) continue;
              if (s.delivered < scaling::kMaxFrames) s.got_ns.push_back(SteadyNs());
              ++s.delivered;
            }
          }
          if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
          timespec cpu{};
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
          consumer_cpu_ns = cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
        }
      });

      std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpS));
      auto snapshot = [&](std::vector<int>& sent) {
        for (int i = 0; i < count; ++i) sent.push_back(stamps->stream[i].sent.load());
      };
      std::vector<int> sent0, sent1;
      const double cpu0 = ProcessCpuSeconds();
      const int64_t consumer0 = consumer_cpu_ns;
      const int64_t t0 = SteadyNs();
      snapshot(sent0);
      std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureS));
      const double cpu1 = ProcessCpuSeconds();
      const int64_t consumer1 = consumer_cpu_ns;
      const int64_t t1 = SteadyNs();
      snapshot(sent1);
      // Frames still in flight at the end get a moment to arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
      consumer.join();

      long sent = 0, got = 0;
      std::vector<double> latency_ms;
      for (int i = 0; i < count; ++i) {
        const auto& s = streams[static_cast<size_t>(i)];
        // Of the frames sent in the window, those delivered by the end
        // (frames still in flight when the window closed count when they came).
        const int from = sent0[static_cast<size_t>(i)], to = sent1[static_cast<size_t>(i)];
        sent += to - from;
        got += std::clamp(s.delivered, from, to) - from;
        // Frame k of the consumer is frame k of the server (one TCP stream,
        // in order, nothing dropped unless the ratio says so).
        const int last = std::min({sent1[static_cast<size_t>(i)], static_cast<int>(s.got_ns.size()),
                                   scaling::kMaxFrames});
        for (int k = sent0[static_cast<size_t>(i)]; k < last; ++k)
          latency_ms.push_back(
              static_cast<double>(s.got_ns[static_cast<size_t>(k)] - stamps->stream[i].sent_ns[k]) /
              1e6);
      }
      const double wall = static_cast<double>(t1 - t0) / 1e9;
      const double consumer_s = static_cast<double>(consumer1 - consumer0) / 1e9;
      state.counters["cpu_per_stream_pct"] = 100.0 * (cpu1 - cpu0 - consumer_s) / wall / count;
      state.counters["consumer_cpu_pct"] = 100.0 * consumer_s / wall;
      state.counters["delivered_ratio"] =
          sent > 0 ? static_cast<double>(got) / static_cast<double>(sent) : 0;
      state.counters["frames_sent"] = static_cast<double>(sent);
      state.counters["frames_delivered"] = static_cast<double>(got);
      state.counters["latency_p50_ms"] = Percentile(latency_ms, 0.50);
      state.counters["latency_p99_ms"] = Percentile(latency_ms, 0.99);
      state.counters["streams_seen_by_server"] = stamps->streams.load();

      for (auto& s : streams) {
        OXC_Disconnect(s.handle);
        OXC_DestroyObject(s.handle);
      }
    }
    scaling::UnmapSharedStamps(stamps);
  }
}
BENCHMARK(BM_Streams)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
