// vsgate under load: N simulated cameras at D1 25 fps, one RTSP client
// each, side by side with a floor (a minimal GStreamer RTSP server serving
// the same elementary stream from memory, floor_server.cpp) in one run.
// Prints a Markdown table: CPU per camera of each server, frames sent by
// the devices and delivered to the clients, the latency vsgate adds (device
// send -> client receive), and snapshot latency and CPU per request.
//   bench_gateway --vsgate PATH --floor PATH [--cameras 64] [--seconds 20] [--audio on|off]
// With --audio off vsgate serves video alone, as the floor does.
//
// Each camera runs in a child process of its own, linked with
// -Wl,--wrap=send (send_stamps.cpp), which notes when each video frame
// leaves it. The clients are GStreamer's rtspsrc with the MPEG-4
// depayloader and nothing decoded, in this process, which notes when each
// frame arrives. A client's frame j is the device's frame m + j, for the
// largest m that no frame arrives before it was sent.
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../bench_figures.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "send_stamps.h"

namespace {

using namespace std::chrono_literals;
using kit::bench::Fixed;
using kit::bench::Percentile;

struct Settings {
  std::string vsgate;
  std::string floor;
  int cameras = 64;
  int seconds = 20;
  int warm_up = 10;   // every client has started and the start-up queues have drained
  bool audio = true;  // vsgate serves each camera's sound too (the floor has none)
  // --scale: one vsgate with each count of cameras in turn, `watched` of
  // them with a client, instead of the table beside the floor.
  std::vector<int> counts;
  int watched = 64;
};

constexpr int kLoopFrames = 50;  // each camera encodes two seconds once, then repeats them
constexpr double kAudioPayloadsPerSecond = 8000.0 / 2048;  // 256 ms payloads

// The machine's load average over the last minute.
double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

// One simulated camera in a child process; it ends when its pipe closes.
class CameraChild {
 public:
  explicit CameraChild(const std::string& address)
      : address_(address), stamps_(scaling::MapSharedStamps()) {
    int quit[2], ready[2];
    if (stamps_ == nullptr || pipe(quit) != 0 || pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(quit[1]);
      close(ready[0]);
      scaling::RecordSendsInto(stamps_);
      emulator::Options o;
      o.bind = address;
      o.resolution = 2;  // PAL D1
      o.frame_rate = 25;
      o.key_interval = 25;
      o.loop_frames = kLoopFrames;  // the camera costs a send a frame, not an encode
      o.keep_records = false;
      emulator::Server server(o);
      server.Start();
      (void)!write(ready[1], "r", 1);
      char c;
      while (read(quit[0], &c, 1) > 0) {
      }
      server.Stop();
      _exit(0);
    }
    close(quit[0]);
    close(ready[1]);
    quit_ = quit[1];
    char c = 0;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
  }
  ~CameraChild() {
    if (quit_ >= 0) close(quit_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    scaling::UnmapSharedStamps(stamps_);
  }
  const std::string& address() const { return address_; }
  // The next connection is the one to watch (a vsgate about to start).
  void WatchNextStream() { watched_ = std::min(stamps_->streams.load(), scaling::kMaxStreams - 1); }
  // Send times of the stream watched.
  const scaling::StreamStamps& sends() const { return stamps_->stream[watched_]; }

 private:
  std::string address_;
  scaling::SharedStamps* stamps_;
  pid_t pid_ = -1;
  int quit_ = -1;
  int watched_ = 0;
};

// One RTSP client: rtspsrc ! rtpmp4vdepay ! appsink, noting arrivals.
class Client {
 public:
  explicit Client(const std::string& url) {
    const std::string launch =
        "rtspsrc location=" + url +
        " protocols=tcp latency=0 ! rtpmp4vdepay ! appsink name=sink sync=false";
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(launch.c_str(), &error);
    if (error != nullptr) {
      std::fprintf(stderr, "bench_gateway: %s\n", error->message);
      g_error_free(error);
      return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* s, gpointer self) {
      const int64_t now = scaling::SteadyNs();
      GstSample* sample = gst_app_sink_pull_sample(s);
      if (sample != nullptr) gst_sample_unref(sample);
      auto* client = static_cast<Client*>(self);
      std::lock_guard lock(client->mutex_);
      client->arrivals_.push_back(now);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Client() {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  std::vector<int64_t> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  GstElement* pipeline_ = nullptr;
  std::mutex mutex_;
  std::vector<int64_t> arrivals_;
};

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stod(f);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Over all threads of `pid`: how often they went to sleep and were woken
// (voluntary context switches), and how many there are.
struct Tasks {
  long wake_ups = 0;
  long threads = 0;
};

Tasks TasksOf(pid_t pid) {
  Tasks t;
  const std::string root = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(root, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wake_ups += std::stol(line.substr(24));
    ++t.threads;
  }
  return t;
}

// Resident memory of `pid` in kB.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Figures {
  int cameras = 0;
  double cpu_per_camera = 0;  // % of one core
  long sent = 0;              // device frames in the window
  long delivered = 0;         // client frames in the window
  std::vector<double> latency_ms;
  double wake_ups_per_item = 0;  // the server's, per item the devices (or the floor) sent
  long threads = 0;
  long rss_kb = 0;
};

// One server under measure: its process and its clients.
struct Side {
  pid_t server = -1;
  int cameras = 0;
  const std::vector<std::unique_ptr<CameraChild>>* devices = nullptr;  // null: the floor
  bool sound = false;  // the devices' sound counts as items
  std::vector<std::unique_ptr<Client>> clients;
  double cpu_start = 0;
  Tasks tasks_start;
};

std::vector<std::unique_ptr<Client>> ClientsFor(const std::vector<std::string>& urls) {
  std::vector<std::unique_ptr<Client>> clients;
  for (const auto& url : urls) clients.push_back(std::make_unique<Client>(url));
  return clients;
}

// The figures of `side` over [start, end), its CPU and wake-ups sampled at
// both ends by the caller.
Figures Tally(const Side& side, int64_t start, int64_t end, double cpu, long wake_ups) {
  Figures f;
  f.cameras = side.cameras;
  const double seconds = static_cast<double>(end - start) / 1e9;
  f.cpu_per_camera = 100.0 * cpu / seconds / static_cast<double>(side.cameras);
  for (size_t c = 0; c < side.clients.size(); ++c) {
    const auto got = side.clients[c]->arrivals();
    for (int64_t t : got) f.delivered += t >= start && t < end;
    if (side.devices == nullptr) {
      f.sent += std::lround(seconds * 25);
      continue;
    }
    const scaling::StreamStamps& sends = (*side.devices)[c]->sends();
    const int n = std::min(sends.sent.load(), scaling::kMaxFrames);
    for (int i = 0; i < n; ++i) f.sent += sends.sent_ns[i] >= start && sends.sent_ns[i] < end;
    // The alignment: the largest offset at which nothing arrives early.
    int best = -1;
    for (int m = 0; m + static_cast<int>(got.size()) <= n + 1 && m < n; ++m) {
      bool causal = true;
      for (size_t j = 0; j < got.size() && m + static_cast<int>(j) < n && causal; ++j)
        causal = got[j] >= sends.sent_ns[m + static_cast<int>(j)];
      if (causal) best = m;
    }
    if (best < 0) continue;
    for (size_t j = 0; j < got.size() && best + static_cast<int>(j) < n; ++j)
      if (got[j] >= start && got[j] < end)
        f.latency_ms.push_back(
            static_cast<double>(got[j] - sends.sent_ns[best + static_cast<int>(j)]) / 1e6);
  }
  // Every camera sends, watched or not: 25 frames and its sound a second.
  double items = static_cast<double>(side.cameras) * seconds * 25;
  if (side.devices == nullptr) items = static_cast<double>(f.sent);
  if (side.sound) items += static_cast<double>(side.cameras) * seconds * kAudioPayloadsPerSecond;
  f.wake_ups_per_item = items > 0 ? static_cast<double>(wake_ups) / items : 0;
  const Tasks now = TasksOf(side.server);
  f.threads = now.threads;
  f.rss_kb = RssKb(side.server);
  return f;
}

// Both sides measured over one window, after the warm-up.
std::vector<Figures> MeasureTogether(std::vector<Side*> sides, const Settings& s) {
  std::this_thread::sleep_for(std::chrono::seconds(s.warm_up));
  const int64_t start = scaling::SteadyNs();
  for (Side* side : sides) {
    side->cpu_start = CpuSeconds(side->server);
    side->tasks_start = TasksOf(side->server);
  }
  std::this_thread::sleep_for(std::chrono::seconds(s.seconds));
  std::vector<double> cpu;
  std::vector<long> wake_ups;
  for (Side* side : sides) {
    cpu.push_back(CpuSeconds(side->server) - side->cpu_start);
    wake_ups.push_back(TasksOf(side->server).wake_ups - side->tasks_start.wake_ups);
  }
  const int64_t end = scaling::SteadyNs();
  std::vector<Figures> figures;
  for (size_t i = 0; i < sides.size(); ++i)
    figures.push_back(Tally(*sides[i], start, end, cpu[i], wake_ups[i]));
  return figures;
}

bool WaitStreaming(const std::string& host, size_t count) {
  httplib::Client http(host, 8080);
  for (int i = 0; i < 600; ++i) {
    if (auto r = http.Get("/api/cameras")) {
      const auto j = nlohmann::json::parse(r->body, nullptr, false);
      size_t streaming = 0;
      if (!j.is_discarded())
        for (const auto& c : j["cameras"]) streaming += c["state"] == "streaming";
      if (streaming >= count) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// vsgate in front of the first `cameras` devices; -1 when they do not all
// stream.
pid_t StartGateway(const Settings& s, const std::string& host,
                   const std::vector<std::unique_ptr<CameraChild>>& devices, int cameras,
                   const std::string& config) {
  for (int i = 0; i < cameras; ++i) devices[static_cast<size_t>(i)]->WatchNextStream();
  {
    std::ofstream out(config);
    out << "listen: " << host << "\nlog_level: warning\ncameras:\n";
    for (int i = 0; i < cameras; ++i)
      out << "  - name: cam" << i << "\n    address: " << devices[static_cast<size_t>(i)]->address()
          << "\n    password: admin\n"
          << (s.audio ? "" : "    audio: false\n");
  }
  const pid_t gateway = Spawn({s.vsgate, "--config", config}, "/tmp/bench-vsgate.log");
  if (!WaitStreaming(host, static_cast<size_t>(cameras))) {
    std::fprintf(stderr,
                 "bench_gateway: the cameras did not all stream (see /tmp/bench-vsgate.log)\n");
    End(gateway);
    return -1;
  }
  return gateway;
}

std::vector<std::string> UrlsOf(const std::string& host, int count) {
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i)
    urls.push_back("rtsp://" + host + ":8554/cam" + std::to_string(i));
  return urls;
}

std::string Delivered(const Figures& f) {
  return std::to_string(f.delivered) + " of " + std::to_string(f.sent) + " (" +
         Fixed(f.sent ? 100.0 * static_cast<double>(f.delivered) / static_cast<double>(f.sent) : 0,
               2) +
         " %)";
}

// vsgate and the floor at once, the same clients on both, one window.
int BesideTheFloor(const Settings& s, const std::vector<std::unique_ptr<CameraChild>>& devices) {
  const std::string host = kit::test::unique_loopback_address();
  const std::string config = "/tmp/bench-vsgate-" + std::to_string(getpid()) + ".yaml";
  const pid_t gateway = StartGateway(s, host, devices, s.cameras, config);
  if (gateway < 0) return 1;
  // The floor reads ten seconds of camera 0 (a second viewer of it), then
  // serves them from memory.
  const std::string floor_host = kit::test::unique_loopback_address();
  const pid_t floor = Spawn({s.floor, "--capture", devices[0]->address(), "--mounts",
                             std::to_string(s.cameras), "--listen", floor_host + ":8554"},
                            "/tmp/bench-floor.log");
  std::this_thread::sleep_for(12s);
  std::fprintf(stderr, "bench_gateway: %d cameras through vsgate and the floor; measuring\n",
               s.cameras);
  Side gate{gateway, s.cameras, &devices, true, ClientsFor(UrlsOf(host, s.cameras)), 0, {}};
  Side base{floor, s.cameras, nullptr, false, ClientsFor(UrlsOf(floor_host, s.cameras)), 0, {}};
  const double load_start = LoadAverage();
  const std::vector<Figures> figures = MeasureTogether({&gate, &base}, s);
  const double load_end = LoadAverage();
  const Figures& g = figures[0];
  const Figures& f = figures[1];
  gate.clients.clear();
  base.clients.clear();
  End(floor);

  std::fprintf(stderr, "bench_gateway: snapshots\n");
  std::vector<double> snapshot_ms;
  const double snapshot_cpu_start = CpuSeconds(gateway);
  {
    httplib::Client http(host, 8080);
    for (int i = 0; i < 50; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = http.Get("/api/cameras/cam0/snapshot.jpg");
      if (r && r->status == 200)
        snapshot_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
  }
  const double snapshot_cpu = CpuSeconds(gateway) - snapshot_cpu_start;
  End(gateway);
  std::remove(config.c_str());

  const double cameras = s.cameras;
  std::printf(
      "| %d cameras, D1 25 fps, %d s, both at once | vsgate%s | floor (GStreamer RTSP server from memory) |\n",
      s.cameras, s.seconds, s.audio ? " (video and sound)" : " (video only)");
  std::printf("|---|---|---|\n");
  std::printf("| CPU per camera (%% of one core) | %s | %s |\n", Fixed(g.cpu_per_camera, 3).c_str(),
              Fixed(f.cpu_per_camera, 3).c_str());
  std::printf("| ratio to the floor | %s | 1 |\n",
              Fixed(f.cpu_per_camera > 0 ? g.cpu_per_camera / f.cpu_per_camera : 0, 2).c_str());
  std::printf("| frames delivered of those sent | %s | %s |\n", Delivered(g).c_str(),
              Delivered(f).c_str());
  std::printf("| added latency p50 / p99 (ms, device send -> client receive) | %s / %s | n/a |\n",
              Fixed(Percentile(g.latency_ms, 0.5)).c_str(),
              Fixed(Percentile(g.latency_ms, 0.99)).c_str());
  std::printf("| wake-ups per item sent (vsgate: frames and sound; floor: frames) | %s | %s |\n",
              Fixed(g.wake_ups_per_item, 2).c_str(), Fixed(f.wake_ups_per_item, 2).c_str());
  std::printf("| threads per camera (all threads / cameras) | %s | %s |\n",
              Fixed(static_cast<double>(g.threads) / cameras, 2).c_str(),
              Fixed(static_cast<double>(f.threads) / cameras, 2).c_str());
  std::printf("| RSS per camera (MB) | %s | %s |\n",
              Fixed(static_cast<double>(g.rss_kb) / 1024 / cameras, 2).c_str(),
              Fixed(static_cast<double>(f.rss_kb) / 1024 / cameras, 2).c_str());
  std::printf("| snapshot of a D1 key frame: latency p50 / p99 (ms) | %s / %s | |\n",
              Fixed(Percentile(snapshot_ms, 0.5)).c_str(),
              Fixed(Percentile(snapshot_ms, 0.99)).c_str());
  std::printf("| snapshot: CPU per request (ms) | %s | |\n",
              Fixed(snapshot_ms.empty() ? 0.0 : 1000.0 * snapshot_cpu / double(snapshot_ms.size()))
                  .c_str());
  std::printf("| load average (1 min) at the start / the end | %s / %s | |\n",
              Fixed(load_start).c_str(), Fixed(load_end).c_str());
  std::fflush(stdout);
  return 0;
}

// One vsgate with each count of cameras in turn, `watched` of them with a
// client: how its cost grows.
int Growth(const Settings& s, const std::vector<std::unique_ptr<CameraChild>>& devices) {
  std::printf(
      "| cameras | with a client | vsgate CPU (%% of one core) | per camera | frames delivered | added latency p50 / p99 (ms) | wake-ups per item | threads | per camera | RSS (MB) | per camera | load average |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int n : s.counts) {
    const std::string host = kit::test::unique_loopback_address();
    const std::string config = "/tmp/bench-vsgate-" + std::to_string(getpid()) + ".yaml";
    const pid_t gateway = StartGateway(s, host, devices, n, config);
    if (gateway < 0) return 1;
    const int watched = std::min(n, s.watched);
    std::fprintf(stderr, "bench_gateway: %d cameras, %d watched; measuring\n", n, watched);
    Side gate{gateway, n, &devices, true, ClientsFor(UrlsOf(host, watched)), 0, {}};
    const double load = LoadAverage();
    const Figures g = MeasureTogether({&gate}, s)[0];
    gate.clients.clear();
    End(gateway);
    std::remove(config.c_str());
    std::printf("| %d | %d | %s | %s | %s | %s / %s | %s | %ld | %s | %s | %s | %s |\n", n, watched,
                Fixed(g.cpu_per_camera * n, 1).c_str(), Fixed(g.cpu_per_camera, 3).c_str(),
                Delivered(g).c_str(), Fixed(Percentile(g.latency_ms, 0.5)).c_str(),
                Fixed(Percentile(g.latency_ms, 0.99)).c_str(),
                Fixed(g.wake_ups_per_item, 2).c_str(), g.threads,
                Fixed(static_cast<double>(g.threads) / n, 2).c_str(),
                Fixed(static_cast<double>(g.rss_kb) / 1024, 1).c_str(),
                Fixed(static_cast<double>(g.rss_kb) / 1024 / n, 2).c_str(), Fixed(load).c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--vsgate")
      s.vsgate = argv[i + 1];
    else if (key == "--floor")
      s.floor = argv[i + 1];
    else if (key == "--cameras")
      s.cameras = std::atoi(argv[i + 1]);
    else if (key == "--seconds")
      s.seconds = std::atoi(argv[i + 1]);
    else if (key == "--audio")
      s.audio = std::string(argv[i + 1]) != "off";
    else if (key == "--watched")
      s.watched = std::atoi(argv[i + 1]);
    else if (key == "--scale") {
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) s.counts.push_back(std::atoi(n.c_str()));
    }
  }
  if (s.vsgate.empty() || s.floor.empty()) {
    std::fprintf(stderr,
                 "usage: bench_gateway --vsgate PATH --floor PATH [--cameras N] [--seconds S] "
                 "[--audio on|off] [--scale 1,16,64,128,256 [--watched 64]]\n");
    return 2;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  signal(SIGPIPE, SIG_IGN);
  gst_init(nullptr, nullptr);

  int devices_needed = s.cameras;
  for (int n : s.counts) devices_needed = std::max(devices_needed, n);
  if (!s.counts.empty()) devices_needed = *std::max_element(s.counts.begin(), s.counts.end());
  std::vector<std::unique_ptr<CameraChild>> devices;
  for (int i = 0; i < devices_needed; ++i)
    devices.push_back(std::make_unique<CameraChild>(kit::test::unique_loopback_address()));
  // Each camera encodes its loop once; then it only sends.
  std::this_thread::sleep_for(std::chrono::seconds(2 + devices_needed / 16));

  const int result = s.counts.empty() ? BesideTheFloor(s, devices) : Growth(s, devices);
  // Each camera child holds the quit pipes of the ones before it: the last
  // goes first.
  while (!devices.empty()) devices.pop_back();
  return result;
}
