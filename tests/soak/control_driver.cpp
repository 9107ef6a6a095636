/*
 * Plays one host of the control under load: it creates a headless, silent control, connects it to
 * a server and, until the plan's end time, wakes at a fixed tick to check the stream and perhaps
 * make one random request. When the stream drops, the library first gets time to recover by
 * itself, and only then does the driver disconnect and connect again. Calls are tallied as they
 * return, while the event sink counts what the control reports and is read once at the end.
 * Shutdown runs in a set order, because the sink and the sub-interfaces must be dealt with before
 * the control is released.
 */
#include "control_driver.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

#include "control/audio_output.h"
#include "control/zel_vs_qtr.h"
#include "fault_server.h"
#include "vistrel_event_sink.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Also the resolution of the health check: a drop and recovery within one tick goes unseen.
constexpr auto kTick = milliseconds(250);
// After an outage the library gets this long to come back by itself (a
// corrupt stream costs it two beeps, a one-second pause and a new request).
constexpr auto kLibraryGrace = std::chrono::seconds(5);
constexpr short kExchangeTimeOutMs = 3000;
constexpr short kNoStreamDescription =
    1033;  // Connect's code when the stream's first packet never came

// Reports success and discards the sound, so the audio path runs without a sound device.
class SilentOutput : public vistrel::AudioOutput {
 public:
  bool Open(int, int, int) override { return true; }
  bool Play(int, const void*, int, int) override { return true; }
};

// Callbacks may arrive while Run reads the counts, so the plain counters are atomic and the map of
// codes is guarded by the mutex. Codes returns a copy, which can be used without the lock.
class CountingSink : public vistrel::ZelVSEventSink {
 public:
  std::atomic<uint64_t> errors{0}, events{0}, rs485{0};
  void OnError(short code, const std::string&) override {
    ++errors;
    std::lock_guard lock(mutex);
    ++codes[code];
  }
  std::map<short, uint64_t> Codes() {
    std::lock_guard lock(mutex);
    return codes;
  }
  uint64_t Count(short code) {
    std::lock_guard lock(mutex);
    // Asking for a code that has not occurred adds it with count 0, so the map from Codes can hold
    // zero entries.
    return codes[code];
  }
  std::mutex mutex;
  std::map<short, uint64_t> codes;
  void OnEventChannelReported(const std::string&, const std::string&) override { ++events; }
  void OnRS485Received(const std::string&, const std::string&) override { ++rs485; }
};

// Owns the string until the end of its scope; as a temporary argument it lives until the call
// returns. Copying is barred because two owners would free it twice.
struct Bstr {
  BSTR text;
  explicit Bstr(const std::string& s) : text(vistrel::BstrFromText(s.c_str())) {}
  ~Bstr() { SysFreeString(text); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
};

// Takes over the reference a getter stores through &ref.p, without an AddRef of its own. After
// reset the pointer is null, so the destructor does nothing more.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
};

// Counts one member call: a failure, or a member not there yet.
void Note(HRESULT hr, uint64_t& calls, uint64_t& failures, uint64_t& not_implemented) {
  ++calls;
  // E_NOTIMPL is itself a failing HRESULT, so it must be tested before FAILED. Each call lands in
  // at most one of the two counters, and successes are what remains of calls.
  if (hr == E_NOTIMPL)
    ++not_implemented;
  else if (FAILED(hr))
    ++failures;
}

}  // namespace

void ControlDriver::Run() {
  DriverTally& t = tally_;
  // Mixing in the index gives drivers of one run different sequences, while the same seed and
  // index repeat the same draws.
  std::mt19937 rng(plan_.seed * 7919u + static_cast<uint32_t>(plan_.index));
  auto chance = [&rng](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  auto between = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  vistrel::ControlOptions options;
  options.window_backend = kit::platform::WindowBackend::kHeadless;
  options.make_audio_player = [] {
    return std::unique_ptr<vistrel::AudioOutput>(new SilentOutput);
  };
  IZelVSQTR* control = nullptr;
  // Without a control there is nothing to release, and the tally keeps its initial values.
  if (FAILED(vistrel::ZelVSQTR::Create(IID_IZelVSQTR, reinterpret_cast<void**>(&control), options)))
    return;
  auto& impl = *static_cast<vistrel::ZelVSQTR*>(control);
  impl.CreateControlWindow(0, {0, 0, 352, 288});
  auto* sink = new CountingSink;
  sink->Advise(control);
  control->put_TimeOut(kExchangeTimeOutMs);

  Ref<IZelVSBase> base;
  Ref<IZelVSEventChannel> events;
  Ref<IZelVSRS485> rs485;
  Ref<IZelVSPTZ> ptz;
  Ref<IZelVSGPIO> gpio;
  control->get_Base(&base.p);
  control->get_EventChannel(&events.p);
  control->get_RS485(&rs485.p);
  control->get_PTZ(&ptz.p);
  control->get_GPIO(&gpio.p);

  const Bstr address(plan_.address), user("admin"), password("admin");
  auto connect = [&] {
    // The sink's count only grows, so a higher count after a failed Connect means this attempt
    // reported the code.
    const uint64_t no_description_before = sink->Count(kNoStreamDescription);
    if (control->Connect(address.text, user.text, password.text) == S_OK) {
      ++t.connects;
      return true;
    }
    ++t.connect_failures;
    if (sink->Count(kNoStreamDescription) > no_description_before)
      ++t.connect_failures_after_request;
    control->Disconnect();  // what a failed attempt left behind
    return false;
  };
  auto is_connected = [&] {
    VARIANT_BOOL v = VARIANT_FALSE;
    control->get_IsConnected(&v);
    return v == VARIANT_TRUE;
  };

  // True while the server corrupts the stream or did so a moment ago.
  auto stream_damaged = [&] {
    if (!plan_.faults) return false;
    // Read once, so the range check and the cast see the same value. Values from kFaultCount up
    // are not faults and must not be cast.
    const int current = plan_.faults->current;
    return (current < kFaultCount && DamagesStream(static_cast<Fault>(current))) ||
           SteadyMs() - plan_.faults->stream_damage_until_ms < 1500;
  };

  bool connected = connect();
  bool stream_error_outage = false;
  // connected says that the host's last Connect worked; streaming holds what the previous tick
  // saw. Comparing streaming with the present state finds the moment of a drop or a recovery, so
  // each is counted once.
  bool streaming = connected;
  Clock::time_point down_since{};
  Clock::time_point last_attempt = Clock::now();
  bool recording = false;
  Clock::time_point recording_ends{};
  bool channel_open = false;
  int file_number = 0;

  for (auto now = Clock::now(); now < plan_.end_at; now = Clock::now()) {
    std::this_thread::sleep_for(kTick);
    now = Clock::now();

    // The stream's health, as a host sees it.
    if (!connected) {
      if (now - last_attempt > std::chrono::seconds(1)) {
        last_attempt = now;
        connected = streaming = connect();
      }
      continue;
    }
    const bool up = is_connected();
    if (streaming && !up) {
      ++t.outages;
      down_since = now;
      // The cause is judged when the outage starts and kept, so a later recovery is credited to
      // the same kind of outage.
      stream_error_outage = stream_damaged();
      if (stream_error_outage) ++t.stream_error_outages;
    } else if (!streaming && up) {
      ++t.library_recoveries;
      if (stream_error_outage) ++t.stream_error_recoveries;
    }
    streaming = up;
    // While the stream stays corrupt the library keeps reconnecting to it;
    // its time to recover starts when the damage ends.
    if (!up && stream_error_outage && stream_damaged()) down_since = now;
    // down_since is set by now: a successful connect sets streaming to true, so the first tick
    // that finds the stream down passes through the branch above.
    if (!up && now - down_since > kLibraryGrace) {
      ++t.host_reconnects;
      if (recording) recording = false;  // Disconnect closes the file
      // Cleared along with the recording, so that the host opens the event channel afresh after
      // reconnecting.
      channel_open = false;
      control->Disconnect();
      last_attempt = now;
      connected = streaming = connect();
      continue;
    }

    // One piece of host activity per tick, most ticks.
    if (recording && now >= recording_ends) {
      control->StopSaveFile();
      recording = false;
      continue;  // a request before the fetch thread's next tick would be cancelled with the old one
    }
    // Draws 0 and 1 give recordings a double share, though they do nothing while one is running; 8
    // and 9 leave the tick idle.
    switch (between(0, 9)) {
      case 0:
      case 1:
        if (!recording) {
          char name[64];
          // Driver 3's thirteenth attempt gives /c03_0012.avi. The number advances even when the
          // recording is refused, so no name is used twice.
          std::snprintf(name, sizeof name, "/c%02d_%04d.avi", plan_.index, file_number++);
          const std::string file = plan_.out_dir + name;
          const VARIANT_BOOL video = VARIANT_TRUE,
                             audio = chance(70) ? VARIANT_TRUE : VARIANT_FALSE;
          if (control->StartSaveFile(Bstr(file).text, video, audio) == S_OK) {
            ++t.recordings;
            t.files.push_back(file);
            recording = true;
            recording_ends = now + milliseconds(between(2000, 12000));
          } else {
            ++t.recording_refusals;
          }
        }
        break;
      case 2: {
        short value = 0;
        HRESULT hr = base->get_Brightness(&value);
        Note(hr, t.config_calls, t.config_failures, t.not_implemented);
        // Writes back the value just read, which exercises the setter without changing the
        // device's setting.
        if (hr == S_OK)
          Note(base->put_Brightness(value), t.config_calls, t.config_failures, t.not_implemented);
        break;
      }
      case 3: {
        short value = 0;
        Note(chance(50) ? base->get_Contrast(&value) : gpio->get_Value(1, &value), t.config_calls,
             t.config_failures, t.not_implemented);
        break;
      }
      case 4:
        if (!channel_open) {
          const HRESULT hr = events->Connect(chance(50) ? zelEvtModeTCP : zelEvtModeHTTP);
          Note(hr, t.event_connects, t.event_failures, t.not_implemented);
          channel_open = hr == S_OK;
        } else if (chance(30)) {
          events->Disconnect();
          channel_open = false;
        }
        break;
      case 5: {
        // Reads a region and, now and then, writes back what it read.
        const ZelVSEvtConnectMode mode = chance(50) ? zelEvtModeTCP : zelEvtModeHTTP;
        const short region = static_cast<short>(between(0, 9));
        short lx = 0, ly = 0, rx = 0, ry = 0;
        const HRESULT hr = events->GetMotionRegion(mode, region, &lx, &ly, &rx, &ry);
        Note(hr, t.motion_reads, t.motion_failures, t.not_implemented);
        // The write is added to the same counters as the read, so motion_reads covers both.
        if (hr == S_OK && chance(30))
          Note(events->SetMotionRegion(mode, region, lx, ly, rx, ry), t.motion_reads,
               t.motion_failures, t.not_implemented);
        break;
      }
      case 6:
        Note(rs485->Send(Bstr("01A2FF").text), t.rs485_sends, t.rs485_failures, t.not_implemented);
        break;
      case 7:
        Note(ptz->Control(
                 Bstr("cgi-bin/ptz.cgi?move=left&speed=" + std::to_string(between(1, 8))).text, 0,
                 0),
             t.ptz_requests, t.ptz_failures, t.not_implemented);
        break;
      default: break;  // idle tick
    }
  }

  // Wind down as a host closing its page would.
  t.down_at_end = !connected || !is_connected();
  if (recording) control->StopSaveFile();
  t.frames_drawn = impl.stream().frames_drawn();
  events->Disconnect();
  rs485->Close();
  control->Disconnect();
  // Read after Disconnect, so events raised while closing are included, and before Release, after
  // which the sink may be gone.
  t.error_events = sink->errors;
  t.event_reports = sink->events;
  t.rs485_answers = sink->rs485;
  t.error_codes = sink->Codes();
  sink->Unadvise();
  sink->Release();
  // The Ref destructors would run only at the end of the function, after the control's own
  // release, so the sub-interfaces are given up here first.
  base.reset();
  events.reset();
  rs485.reset();
  ptz.reset();
  gpio.reset();
  control->Release();
}

}  // namespace soak
