// The live view's cost: process CPU time per second of streaming for 1, 4
// and 16 connected controls (fetch, display, decode, draw into a headless
// window, and the stream library's receive threads), at CIF and D1, with
// the frames drawn against the frames the server sent; and the live-view
// table: CPU per frame drawn for 1, 16 and 64 controls at D1 beside the
// ffmpeg command decoding the same stream, and the latency from the
// server's send to the picture drawn. The simulated server runs in a child
// process so that its encoding is not counted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/audio_output.h"
#include "control/zel_vs_qtr.h"
#include "emulator/emulator.h"
#include "send_stamps.h"
#include "vistrel_media.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameRate = 25;
constexpr double kWarmUpSeconds = 1.0;
constexpr double kMeasureSeconds = 3.0;

// The sound is decoded but goes nowhere: the benchmark has no device.
class SilentOutput : public vistrel::AudioOutput {
 public:
  bool Open(int, int, int) override { return true; }
  bool Play(int, const void*, int, int) override { return true; }
};

// The simulated server in a child process. Commands over a pipe: 's' stalls
// the stream, 'q' quits and answers with the number of video frames sent.
class ServerProcess {
 public:
  // stamps: where the server's sends of video frames are time-stamped, or
  // null.
  ServerProcess(const std::string& address, int resolution,
                scaling::SharedStamps* stamps = nullptr) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      if (stamps) scaling::RecordSendsInto(stamps);
      emulator::Options options;
      options.bind = address;
      options.resolution = resolution;
      options.frame_rate = kFrameRate;
      options.key_interval = 25;
      options.max_viewers = 128;
      emulator::Server server(options);
      server.Start();
      const char ready = 'r';
      (void)!write(from_child[1], &ready, 1);
      char command = 0;
      while (read(to_child[0], &command, 1) == 1 && command != 'q')
        if (command == 's') server.UpdateFaults([](emulator::Faults& f) { f.stall_stream = true; });
      const uint64_t sent = server.video_frames_sent();
      (void)!write(from_child[1], &sent, sizeof sent);
      server.Stop();
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    commands_ = to_child[1];
    answers_ = from_child[0];
    char ready = 0;
    (void)!read(answers_, &ready, 1);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      Quit();
      waitpid(pid_, nullptr, 0);
    }
  }
  void Stall() { (void)!write(commands_, "s", 1); }
  uint64_t Quit() {
    if (quit_) return sent_;
    quit_ = true;
    (void)!write(commands_, "q", 1);
    (void)!read(answers_, &sent_, sizeof sent_);
    close(commands_);
    close(answers_);
    return sent_;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1, answers_ = -1;
  bool quit_ = false;
  uint64_t sent_ = 0;
};

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double ProcessCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }

// The part of the process's CPU time spent in the kernel (sockets, waits,
// wake-ups, page faults).
double ProcessKernelSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Page faults of the whole process so far (memory handed out afresh).
double PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// Context switches of the whole process so far, voluntary and not.
double ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

struct Controls {
  std::vector<IZelVSQTR*> list;
  Controls(int count, int width, int height,
           kit::platform::WindowBackend backend = kit::platform::WindowBackend::kHeadless) {
    vistrel::ControlOptions options;
    options.window_backend = backend;
    options.make_audio_player = [] {
      return std::unique_ptr<vistrel::AudioOutput>(new SilentOutput);
    };
    for (int i = 0; i < count; ++i) {
      IZelVSQTR* control = nullptr;
      vistrel::ZelVSQTR::Create(IID_IZelVSQTR, reinterpret_cast<void**>(&control), options);
      static_cast<vistrel::ZelVSQTR*>(control)->CreateControlWindow(0, {0, 0, width, height});
      list.push_back(control);
    }
  }
  ~Controls() {
    for (IZelVSQTR* control : list) control->Release();
  }
  bool ConnectAll(const std::string& address) {
    BSTR a = vistrel::BstrFromText(address.c_str()), u = vistrel::BstrFromText("admin");
    bool ok = true;
    for (IZelVSQTR* control : list) ok = ok && control->Connect(a, u, u) == S_OK;
    SysFreeString(a);
    SysFreeString(u);
    return ok;
  }
  uint64_t FramesDrawn() const {
    uint64_t drawn = 0;
    for (IZelVSQTR* control : list) drawn += Drawn(control);
    return drawn;
  }
  static uint64_t Drawn(IZelVSQTR* control) {
    return static_cast<vistrel::ZelVSQTR*>(control)->stream().frames_drawn();
  }
  ZelVSStreamCounters Counters(size_t i) const {
    IZelVSMediaTap* tap = nullptr;
    ZelVSStreamCounters counters{};
    if (SUCCEEDED(list[i]->QueryInterface(IID_IZelVSMediaTap, reinterpret_cast<void**>(&tap)))) {
      tap->GetCounters(&counters);
      tap->Release();
    }
    return counters;
  }
};

std::string BenchAddress(int salt) {
  return "127.77." + std::to_string(getpid() % 200 + 1) + "." + std::to_string(salt);
}

// args: number of controls, resolution code (0 CIF, 2 D1).
void RunLiveView(benchmark::State& state, kit::platform::WindowBackend backend, int salt) {
  const int count = static_cast<int>(state.range(0));
  const int resolution = static_cast<int>(state.range(1));
  const int width = resolution == 2 ? 720 : 352, height = resolution == 2 ? 576 : 288;
  for (auto _ : state) {
    const std::string address = BenchAddress(salt + count + resolution);
    ServerProcess server(address, resolution);
    Controls controls(count, width, height, backend);
    if (!controls.ConnectAll(address)) {
      state.SkipWithError("connect failed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    const double cpu_before = ProcessCpuSeconds();
    const uint64_t drawn_before = controls.FramesDrawn();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const uint64_t drawn = controls.FramesDrawn() - drawn_before;
    const uint64_t sent = server.Quit();
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_pct_per_control"] = 100.0 * cpu / wall / count;
    state.counters["drawn_fps_per_control"] = drawn / wall / count;
    state.counters["sent_fps_expected"] = kFrameRate;
    state.counters["frames_sent_total"] = static_cast<double>(sent);
  }
}
void BM_LiveView(benchmark::State& state) {
  RunLiveView(state, kit::platform::WindowBackend::kHeadless, 10);
}
BENCHMARK(BM_LiveView)
    ->ArgsProduct({{1, 4, 16}, {0, 2}})
    ->ArgNames({"controls", "resolution"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The same with real X11 windows (run under xvfb-run or on a desktop): the
// pictures go to the X server through shared memory.
void BM_LiveViewX11(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no X display");
    for (auto _ : state) {
    }
    return;
  }
  RunLiveView(state, kit::platform::WindowBackend::kX11, 60);
}
BENCHMARK(BM_LiveViewX11)
    ->ArgsProduct({{1, 16}, {0, 2}})
    ->ArgNames({"controls", "resolution"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A connected control whose server has gone quiet: what its threads cost.
void BM_IdleConnected(benchmark::State& state) {
  for (auto _ : state) {
    const std::string address = BenchAddress(99);
    ServerProcess server(address, 0);
    Controls controls(1, 352, 288);
    if (!controls.ConnectAll(address)) {
      state.SkipWithError("connect failed");
      break;
    }
    server.Stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu_before = ProcessCpuSeconds();
    const double switches_before = ContextSwitches();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["cpu_pct_of_core"] = 100.0 * (ProcessCpuSeconds() - cpu_before) / wall;
    state.counters["switches_per_s"] = (ContextSwitches() - switches_before) / wall;
  }
}
BENCHMARK(BM_IdleConnected)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The compressed video one control receives, from its first key frame, as
// an MPEG-4 elementary stream for the ffmpeg command.
class StreamCapture : public IZelVSMediaSink {
 public:
  void OnVideoFrame(const ZelVSMediaFrame& frame) override {
    std::lock_guard lock(mutex_);
    if (frames_ >= kMaxFrames) return;
    if (frames_ == 0) first_frame_bytes_ = static_cast<size_t>(frame.size);
    bytes_.insert(bytes_.end(), frame.data, frame.data + frame.size);
    ++frames_;
  }
  // Writes the whole capture and its first frame alone; the frame count.
  int Write(const std::string& all, const std::string& first) const {
    std::lock_guard lock(mutex_);
    std::ofstream(all, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size()));
    std::ofstream(first, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(first_frame_bytes_));
    return frames_;
  }

 private:
  static constexpr int kMaxFrames = 250;
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  size_t first_frame_bytes_ = 0;
  int frames_ = 0;
};

// The ffmpeg command on the captured stream, one thread, the capture played
// `loops` times: its CPU time (user + system), seconds.
double FfmpegCpuSeconds(const std::string& path, int loops, const char* output) {
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -stream_loop " +
      std::to_string(loops - 1) + " -f m4v -i " + path + " " + output;
  const double before = CpuSeconds(RUSAGE_CHILDREN);
  if (std::system(command.c_str()) != 0) return -1;
  return CpuSeconds(RUSAGE_CHILDREN) - before;
}

struct FfmpegPerFrame {
  double decode_ms = 0, bgr24_ms = 0;
};
// ffmpeg's CPU per frame: decoding alone (to its own format, into the null
// muxer) and decoding to packed 24-bit BGR, the picture the control draws
// from. The command's fixed cost (start, probing, exit), measured on the
// first frame alone, is taken off.
FfmpegPerFrame MeasureFfmpeg(const StreamCapture& capture) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string all = dir + "/live-view-" + std::to_string(getpid()) + ".m4v";
  const std::string first = dir + "/live-view-first-" + std::to_string(getpid()) + ".m4v";
  const int frames = capture.Write(all, first);
  constexpr int kLoops = 20;
  FfmpegPerFrame cost;
  const struct {
    const char* output;
    double FfmpegPerFrame::*field;
  } runs[] = {{"-f null -", &FfmpegPerFrame::decode_ms},
              {"-f rawvideo -pix_fmt bgr24 -y /dev/null", &FfmpegPerFrame::bgr24_ms}};
  for (const auto& run : runs) {
    const double whole = FfmpegCpuSeconds(all, kLoops, run.output);
    const double fixed = FfmpegCpuSeconds(first, 1, run.output);
    if (whole > 0 && fixed >= 0 && frames > 1)
      cost.*run.field = 1000.0 * (whole - fixed) / (kLoops * frames - 1);
  }
  std::filesystem::remove(all);
  std::filesystem::remove(first);
  return cost;
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5))];
}

// Latency from the server's send of each video frame to its picture drawn:
// one thread watches every control's count of pictures drawn (the k-th
// picture is the k-th frame its stream sent; the watcher's own CPU is not
// part of the cost phase).
std::vector<double> MeasureLatencyMs(const Controls& controls, const scaling::SharedStamps& stamps,
                                     double seconds) {
  const size_t n = controls.list.size();
  std::vector<std::vector<std::pair<uint64_t, int64_t>>> seen(n);  // (pictures drawn, when)
  std::vector<uint64_t> last(n);
  for (size_t i = 0; i < n; ++i) last[i] = Controls::Drawn(controls.list[i]);
  const int64_t end = scaling::SteadyNs() + static_cast<int64_t>(seconds * 1e9);
  while (scaling::SteadyNs() < end) {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t drawn = Controls::Drawn(controls.list[i]);
      if (drawn != last[i]) {
        seen[i].push_back({drawn, scaling::SteadyNs()});
        last[i] = drawn;
      }
    }
  }
  std::vector<double> latency_ms;
  for (size_t i = 0; i < n && i < static_cast<size_t>(scaling::kMaxStreams); ++i) {
    const scaling::StreamStamps& s = stamps.stream[i];
    const int sent = std::min(s.sent.load(), scaling::kMaxFrames);
    for (const auto& [drawn, at] : seen[i]) {
      const int64_t k = static_cast<int64_t>(drawn) - 1;  // the frame just drawn
      if (k < sent) latency_ms.push_back(static_cast<double>(at - s.sent_ns[k]) / 1e6);
    }
  }
  return latency_ms;
}

// The live-view table: N controls at D1 25 fps, every frame drawn into a
// window of the picture's size. CPU per frame drawn (the whole process:
// receive, fetch, decode, conversion, draw) beside ffmpeg decoding the same
// stream; then the latency.
void BM_LiveViewTable(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  static const FfmpegPerFrame* ffmpeg = nullptr;
  for (auto _ : state) {
    scaling::SharedStamps* stamps = scaling::MapSharedStamps();
    if (!stamps) {
      state.SkipWithError("no shared page");
      break;
    }
    const std::string address = BenchAddress(120 + count);
    {
      ServerProcess server(address, 2, stamps);
      Controls controls(count, 720, 576);
      StreamCapture capture;
      IZelVSMediaTap* tap = nullptr;
      controls.list[0]->QueryInterface(IID_IZelVSMediaTap, reinterpret_cast<void**>(&tap));
      if (!ffmpeg) tap->AddSink(&capture);
      if (!controls.ConnectAll(address)) {
        state.SkipWithError("connect failed");
        tap->Release();
        break;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
      const double cpu_before = ProcessCpuSeconds();
      const double kernel_before = ProcessKernelSeconds();
      const double faults_before = PageFaults();
      const double switches_before = ContextSwitches();
      const uint64_t drawn_before = controls.FramesDrawn();
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu = ProcessCpuSeconds() - cpu_before;
      const double kernel = ProcessKernelSeconds() - kernel_before;
      const double faults = PageFaults() - faults_before;
      const double switches = ContextSwitches() - switches_before;
      const uint64_t drawn = controls.FramesDrawn() - drawn_before;
      const std::vector<double> latency = MeasureLatencyMs(controls, *stamps, 2.0);
      tap->RemoveSink(&capture);
      tap->Release();
      uint64_t dropped = 0;
      for (size_t i = 0; i < controls.list.size(); ++i) {
        const ZelVSStreamCounters c = controls.Counters(i);
        dropped += c.ring_refused + c.ring_flushed + c.decode_failed;
      }
      for (IZelVSQTR* control : controls.list) control->Disconnect();
      server.Quit();
      if (!ffmpeg) ffmpeg = new FfmpegPerFrame(MeasureFfmpeg(capture));

      const double ms_per_frame = drawn ? 1000.0 * cpu / static_cast<double>(drawn) : 0;
      state.counters["cpu_ms_per_frame"] = ms_per_frame;
      state.counters["kernel_ms_per_frame"] =
          drawn ? 1000.0 * kernel / static_cast<double>(drawn) : 0;
      state.counters["page_faults_per_frame"] = drawn ? faults / static_cast<double>(drawn) : 0;
      state.counters["cpu_pct_per_control"] = 100.0 * cpu / wall / count;
      state.counters["drawn_fps_per_control"] = static_cast<double>(drawn) / wall / count;
      state.counters["frames_dropped"] = static_cast<double>(dropped);
      state.counters["switches_per_s_per_control"] = switches / wall / count;
      state.counters["ffmpeg_decode_ms_per_frame"] = ffmpeg->decode_ms;
      state.counters["ffmpeg_bgr24_ms_per_frame"] = ffmpeg->bgr24_ms;
      state.counters["times_ffmpeg_decode"] =
          ffmpeg->decode_ms > 0 ? ms_per_frame / ffmpeg->decode_ms : 0;
      state.counters["times_ffmpeg_bgr24"] =
          ffmpeg->bgr24_ms > 0 ? ms_per_frame / ffmpeg->bgr24_ms : 0;
      state.counters["latency_p50_ms"] = Percentile(latency, 0.5);
      state.counters["latency_p99_ms"] = Percentile(latency, 0.99);
      state.counters["latency_samples"] = static_cast<double>(latency.size());
      // Every sample, for the plot of the distribution.
      if (const char* dir = std::getenv("KIT_BENCH_RESULTS")) {
        std::ofstream out(std::string(dir) + "/live_view_latency_" + std::to_string(count) +
                          ".txt");
        for (double ms : latency) out << ms << "\n";
      }
    }
    scaling::UnmapSharedStamps(stamps);
  }
}
BENCHMARK(BM_LiveViewTable)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->ArgName("controls")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
