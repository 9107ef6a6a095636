// The channels against the simulated server: how long an event takes from
// the server to the host's handler, what a burst of events costs with the
// receive thread's pause after each line, one RS485 round trip, one motion
// region read, and PTZ requests through the worker.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "../../tests/config/fake_control.h"
#include "channels/channel_state.h"
#include "channels/event_channel_config.h"
#include "channels/ptz_ctl.h"
#include "channels/rs485_config.h"
#include "config/command_line_client.h"
#include "emulator/emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string FreshLoopbackAddress() {
  std::random_device seed;
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(seed)) + "." + std::to_string(part(seed)) + "." +
         std::to_string(part(seed));
}

// Counts the host events and lets a waiter block until the next one.
class CountingControl : public config_test::FakeControl {
 public:
  void ReportEventChannelReported(const char*, const char*) override { Bump(events_); }
  void ReportRS485Received(const char*, const char*) override { Bump(rs485_); }

  long events() const { return Read(events_); }
  long rs485() const { return Read(rs485_); }
  bool WaitEvents(long count) { return Wait(events_, count); }
  bool WaitRs485(long count) { return Wait(rs485_, count); }

 private:
  void Bump(long& counter) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++counter;
    }
    changed_.notify_all();
  }
  long Read(const long& counter) const {
    std::lock_guard<std::mutex> guard(lock_);
    return counter;
  }
  bool Wait(const long& counter, long count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return counter >= count; });
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  long events_ = 0;
  long rs485_ = 0;
};

struct Bench {
  explicit Bench(int line_pause_ms = 10) : server(Options()) {
    server.Start();
    control.address = server.options().bind;
    control.timeout_ms = 2000;
    client.SetOwner(&control);
    vistrel::channels::StateOf(client).timings.line_pause_ms = line_pause_ms;
    events->SetLinks(&control, &client);
    rs485->SetLinks(&control, &client);
    ptz->SetLinks(&control, &client);
  }
  ~Bench() {
    vistrel::channels::StateOf(client).events.Disconnect();
    vistrel::channels::StateOf(client).rs485.Close();
    events->Release();
    rs485->Release();
    ptz->Release();
  }
  static emulator::Options Options() {
    emulator::Options options;
    options.bind = FreshLoopbackAddress();
    return options;
  }

  emulator::Server server;
  CountingControl control;
  vistrel::CommandLineClient client;
  vistrel::channels::ZelVSEventChannelConfig* events =
      new vistrel::channels::ZelVSEventChannelConfig;
  vistrel::channels::ZelVSRS485Config* rs485 = new vistrel::channels::ZelVSRS485Config;
  vistrel::channels::ZelVSPTZCtl* ptz = new vistrel::channels::ZelVSPTZCtl;
};

BSTR Text(const char* text) { return vistrel::BstrFromText(text); }

// From the server's send to the host's handler, one event at a time: each
// send waits out the receive thread's pause after the previous line, so the
// figure is the path itself.
void BM_EventLatency(benchmark::State& state) {
  Bench bench;
  bench.events->Connect(zelEvtModeTCP);
  bench.server.WaitForEventConnections(1, std::chrono::seconds(2));
  long seen = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const Clock::time_point start = Clock::now();
    bench.server.SendEvent("MOTION 1\r\n");
    if (!bench.control.WaitEvents(++seen)) state.SkipWithError("event lost");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_EventLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// A burst of 50 events: with the product's 10 ms pause after each line, and
// without it.
void BM_EventBurst(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  bench.events->Connect(zelEvtModeTCP);
  bench.server.WaitForEventConnections(1, std::chrono::seconds(2));
  long seen = 0;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) bench.server.SendEvent("MOTION 1\r\n");
    seen += 50;
    if (!bench.control.WaitEvents(seen)) state.SkipWithError("events lost");
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_EventBurst)
    ->Arg(10)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Send to RS485Received: "rs485 show port" on the command line, the bridge
// connect, the device's answer (no delay) and its close.
void BM_Rs485RoundTrip(benchmark::State& state) {
  Bench bench;
  emulator::Rs485Model model = emulator::DefaultRs485Model();
  model.delay = std::chrono::milliseconds(0);
  bench.server.SetRs485Model(model);
  BSTR text = Text("01A2ff");
  long seen = 0;
  for (auto _ : state) {
    if (bench.rs485->Send(text) != S_OK || !bench.control.WaitRs485(++seen))
      state.SkipWithError("no answer");
  }
  SysFreeString(text);
}
BENCHMARK(BM_Rs485RoundTrip)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_MotionRegionRead(benchmark::State& state) {
  Bench bench;
  short lx, ly, rx, ry;
  const auto mode = static_cast<ZelVSEvtConnectMode>(state.range(0));
  for (auto _ : state) {
    if (bench.events->GetMotionRegion(mode, 1, &lx, &ly, &rx, &ry) != S_OK)
      state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_MotionRegionRead)
    ->Arg(zelEvtModeTCP)
    ->Arg(zelEvtModeHTTP)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// 100 Control calls and the wait until the server has them all.
void BM_PtzRequests(benchmark::State& state) {
  Bench bench;
  BSTR text = Text("ptz.cgi?move=left");
  std::size_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) bench.ptz->Control(text, 0, 0);
    sent += 100;
    const bool all = bench.server.WaitForCount(
        [](const emulator::Record& r) { return r.kind == emulator::Kind::request; }, sent,
        std::chrono::seconds(10));
    if (!all) state.SkipWithError("requests lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  SysFreeString(text);
}
BENCHMARK(BM_PtzRequests)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
