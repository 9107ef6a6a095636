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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "emulator/emulator.h"
#include "loopback.h"
#include "send_stamps.h"

namespace {

using namespace std::chrono_literals;

struct Settings {
  std::string vsgate;
  std::string floor;
  int cameras = 64;
  int seconds = 20;
  int warm_up = 10;   // every client has started and the start-up queues have drained
  bool audio = true;  // vsgate serves each camera's sound too (the floor has none)
};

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
  // Send times of the stream of the first connection (vsgate's).
  const scaling::StreamStamps& sends() const { return stamps_->stream[0]; }

 private:
  std::string address_;
  scaling::SharedStamps* stamps_;
  pid_t pid_ = -1;
  int quit_ = -1;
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

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Figures {
  double cpu_per_camera = 0;  // % of one core
  long sent = 0;              // device frames in the window
  long delivered = 0;         // client frames in the window
  std::vector<double> latency_ms;
};

// Clients for every camera URL; CPU of `server` and frames over the window.
Figures Measure(pid_t server, const std::vector<std::string>& urls, const Settings& s,
                const std::vector<std::unique_ptr<CameraChild>>* devices) {
  std::vector<std::unique_ptr<Client>> clients;
  for (const auto& url : urls) clients.push_back(std::make_unique<Client>(url));
  std::this_thread::sleep_for(std::chrono::seconds(s.warm_up));
  const int64_t start = scaling::SteadyNs();
  const double cpu_start = CpuSeconds(server);
  std::this_thread::sleep_for(std::chrono::seconds(s.seconds));
  const double cpu = CpuSeconds(server) - cpu_start;
  const int64_t end = scaling::SteadyNs();
  Figures f;
  f.cpu_per_camera =
      100.0 * cpu / (static_cast<double>(end - start) / 1e9) / static_cast<double>(urls.size());
  for (size_t c = 0; c < clients.size(); ++c) {
    const auto got = clients[c]->arrivals();
    for (int64_t t : got) f.delivered += t >= start && t < end;
    if (devices == nullptr) {
      f.sent += static_cast<long>(s.seconds) * 25;
      continue;
    }
    const scaling::StreamStamps& sends = (*devices)[c]->sends();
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
  return f;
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
  }
  if (s.vsgate.empty() || s.floor.empty()) {
    std::fprintf(
        stderr,
        "usage: bench_gateway --vsgate PATH --floor PATH [--cameras N] [--seconds S] [--audio on|off]\n");
    return 2;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  signal(SIGPIPE, SIG_IGN);
  gst_init(nullptr, nullptr);

  std::vector<std::unique_ptr<CameraChild>> devices;
  for (int i = 0; i < s.cameras; ++i)
    devices.push_back(std::make_unique<CameraChild>(kit::test::unique_loopback_address()));

  // vsgate in front of every camera.
  const std::string host = kit::test::unique_loopback_address();
  const std::string config = "/tmp/bench-vsgate-" + std::to_string(getpid()) + ".yaml";
  {
    std::ofstream out(config);
    out << "listen: " << host << "\nlog_level: warning\ncameras:\n";
    for (int i = 0; i < s.cameras; ++i)
      out << "  - name: cam" << i << "\n    address: " << devices[i]->address()
          << "\n    password: admin\n"
          << (s.audio ? "" : "    audio: false\n");
  }
  const pid_t gateway = Spawn({s.vsgate, "--config", config}, "/tmp/bench-vsgate.log");
  if (!WaitStreaming(host, static_cast<size_t>(s.cameras))) {
    std::fprintf(stderr,
                 "bench_gateway: the cameras did not all stream (see /tmp/bench-vsgate.log)\n");
    End(gateway);
    return 1;
  }
  std::vector<std::string> urls;
  for (int i = 0; i < s.cameras; ++i)
    urls.push_back("rtsp://" + host + ":8554/cam" + std::to_string(i));
  std::fprintf(stderr, "bench_gateway: %d cameras streaming through vsgate; measuring\n",
               s.cameras);
  const double load_start = LoadAverage();
  const Figures gate = Measure(gateway, urls, s, &devices);
  std::fprintf(stderr, "bench_gateway: snapshots\n");

  // Snapshots of one camera, one after another.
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

  // The floor: the same stream from memory, the same clients.
  const std::string floor_host = kit::test::unique_loopback_address();
  const pid_t floor = Spawn({s.floor, "--capture", devices[0]->address(), "--mounts",
                             std::to_string(s.cameras), "--listen", floor_host + ":8554"},
                            "/tmp/bench-floor.log");
  std::fprintf(stderr, "bench_gateway: the floor\n");
  std::this_thread::sleep_for(12s);  // it reads ten seconds of stream first
  std::vector<std::string> floor_urls;
  for (int i = 0; i < s.cameras; ++i)
    floor_urls.push_back("rtsp://" + floor_host + ":8554/cam" + std::to_string(i));
  const Figures base = Measure(floor, floor_urls, s, nullptr);
  std::fprintf(stderr, "bench_gateway: done\n");
  const double load_end = LoadAverage();
  End(floor);

  std::printf(
      "| %d cameras, D1 25 fps, %d s | vsgate%s | floor (GStreamer RTSP server from memory) |\n",
      s.cameras, s.seconds, s.audio ? " (video and sound)" : " (video only)");
  std::printf("|---|---|---|\n");
  std::printf("| CPU per camera (%% of one core) | %.2f | %.2f |\n", gate.cpu_per_camera,
              base.cpu_per_camera);
  std::printf("| ratio to the floor | %.2f | 1 |\n",
              base.cpu_per_camera > 0 ? gate.cpu_per_camera / base.cpu_per_camera : 0.0);
  std::printf("| frames sent (devices / floor) | %ld | %ld |\n", gate.sent, base.sent);
  std::printf(
      "| frames delivered to the clients | %ld (%.2f %%) | %ld (%.2f %%) |\n", gate.delivered,
      gate.sent ? 100.0 * static_cast<double>(gate.delivered) / static_cast<double>(gate.sent)
                : 0.0,
      base.delivered,
      base.sent ? 100.0 * static_cast<double>(base.delivered) / static_cast<double>(base.sent)
                : 0.0);
  std::printf(
      "| added latency p50 / p99 (ms, device send -> client receive) | %.1f / %.1f | n/a |\n",
      Percentile(gate.latency_ms, 0.5), Percentile(gate.latency_ms, 0.99));
  std::printf("| snapshot of a D1 key frame: latency p50 / p99 (ms) | %.1f / %.1f | |\n",
              Percentile(snapshot_ms, 0.5), Percentile(snapshot_ms, 0.99));
  std::printf(
      "| snapshot: CPU per request (ms) | %.1f | |\n",
      snapshot_ms.empty() ? 0.0 : 1000.0 * snapshot_cpu / static_cast<double>(snapshot_ms.size()));
  std::printf("| load average (1 min) at the start / the end | %.1f / %.1f | |\n", load_start,
              load_end);
  std::fflush(stdout);
  // Each camera child holds the quit pipes of the ones before it: the last
  // goes first.
  while (!devices.empty()) devices.pop_back();
  return 0;
}
