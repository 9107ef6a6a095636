// The live view's cost: process CPU time per second of streaming for 1, 4
// and 16 connected controls (fetch, display, decode, draw into a headless
// window, and the stream library's receive threads), at CIF and D1, with
// the frames drawn against the frames the server sent. The simulated
// server runs in a child process so that its encoding is not counted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "control/audio_output.h"
#include "control/zel_vs_qtr.h"
#include "emulator/emulator.h"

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
  ServerProcess(const std::string& address, int resolution) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      emulator::Options options;
      options.bind = address;
      options.resolution = resolution;
      options.frame_rate = kFrameRate;
      options.key_interval = 25;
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

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Controls {
  std::vector<IZelVSQTR*> list;
  Controls(int count, int width, int height,
           kit::platform::WindowBackend backend = kit::platform::WindowBackend::kHeadless) {
    vistrel::ControlOptions options;
    options.window_backend = backend;
    options.make_audio_player = [] { return std::unique_ptr<vistrel::AudioOutput>(new SilentOutput); };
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
    for (IZelVSQTR* control : list) drawn += static_cast<vistrel::ZelVSQTR*>(control)->stream().frames_drawn();
    return drawn;
  }
};

std::string BenchAddress(int salt) { return "127.77." + std::to_string(getpid() % 200 + 1) + "." + std::to_string(salt); }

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
void BM_LiveView(benchmark::State& state) { RunLiveView(state, kit::platform::WindowBackend::kHeadless, 10); }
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
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["cpu_pct_of_core"] = 100.0 * (ProcessCpuSeconds() - cpu_before) / wall;
  }
}
BENCHMARK(BM_IdleConnected)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
