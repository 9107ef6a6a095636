#pragma once
// Helpers for the control's tests: a control made with test seams, a sink
// that records its events, a sound output that counts what it is given, and
// stream libraries whose single functions can be replaced by fakes.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "com/com_ptr.h"
#include "control/audio_output.h"
#include "control/zel_vs_qtr.h"
#include "emulator/emulator.h"
#include "loopback.h"
#include "vistrel_core/recording_sink.h"
#include "window/headless_window.h"

namespace vistrel::test {

// Counts what the fetch thread plays.
struct AudioCounter {
  std::atomic<int> opened{0};
  std::atomic<int> blocks{0};
  std::atomic<long> bytes{0};
};

class CountingAudioOutput : public AudioOutput {
 public:
  explicit CountingAudioOutput(std::shared_ptr<AudioCounter> counter)
      : counter_(std::move(counter)) {}
  bool Open(int channels, int sample_rate, int bits) override {
    ++counter_->opened;
    return channels == 1 && sample_rate > 0 && bits == 16;
  }
  bool Play(int kind, const void*, int length, int) override {
    ++counter_->blocks;
    counter_->bytes += length;
    return kind == 8;
  }

 private:
  std::shared_ptr<AudioCounter> counter_;
};

inline BSTR Bstr(const std::string& text) { return BstrFromText(text.c_str()); }

// A BSTR freed at the end of the full expression that made it.
struct TempBstr {
  BSTR text;
  explicit TempBstr(const std::string& s) : text(Bstr(s)) {}
  ~TempBstr() { SysFreeString(text); }
  operator BSTR() const { return text; }
};

// Polls `done` every 5 ms until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One control with a recording sink and, unless told otherwise, a headless
// window of the given size.
class TestControl {
 public:
  explicit TestControl(ControlOptions options = {}, kit::platform::Rect window = {0, 0, 352, 288})
      : audio(std::make_shared<AudioCounter>()) {
    if (!options.make_audio_player) {
      options.make_audio_player = [counter = audio]() -> std::unique_ptr<AudioOutput> {
        return std::make_unique<CountingAudioOutput>(counter);
      };
    }
    if (options.window_backend == kit::platform::WindowBackend::kAuto)
      options.window_backend = kit::platform::WindowBackend::kHeadless;
    IZelVSQTR* raw = nullptr;
    if (SUCCEEDED(ZelVSQTR::Create(IID_IZelVSQTR, reinterpret_cast<void**>(&raw), options))) {
      control = kit::platform::ComPtr<IZelVSQTR>::Attach(raw);
      sink = new RecordingSink;
      sink->Advise(control.Get());
      if (window.width > 0) impl().CreateControlWindow(0, window);
    }
  }
  ~TestControl() {
    if (sink) {
      sink->Unadvise();
      sink->Release();
    }
  }
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

  ZelVSQTR& impl() const { return *static_cast<ZelVSQTR*>(control.Get()); }
  IZelVSQTR* operator->() const { return control.Get(); }

  HRESULT Connect(const std::string& address, const std::string& user = "admin",
                  const std::string& password = "admin") {
    return control->Connect(TempBstr(address), TempBstr(user), TempBstr(password));
  }
  bool IsConnected() const {
    VARIANT_BOOL value = VARIANT_FALSE;
    control->get_IsConnected(&value);
    return value == VARIANT_TRUE;
  }
  bool IsDisconnected() const {
    VARIANT_BOOL value = VARIANT_FALSE;
    control->get_IsDisconnected(&value);
    return value == VARIANT_TRUE;
  }
  kit::platform::HeadlessWindow* video() const {
    return kit::platform::AsHeadless(impl().window().video_window());
  }

  kit::platform::ComPtr<IZelVSQTR> control;
  RecordingSink* sink = nullptr;
  std::shared_ptr<AudioCounter> audio;
};

// A simulated server on a loopback address of its own, streaming at 25
// frames a second with a key frame every `key_interval` frames.
inline emulator::Options LiveServerOptions(int key_interval = 10) {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  options.frame_rate = 25;
  options.key_interval = key_interval;
  return options;
}

// A test with one simulated server: options_ as LiveServerOptions() makes
// them, to be changed before Start().
class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override { options_ = LiveServerOptions(); }
  emulator::Server& Start() {
    server_ = std::make_unique<emulator::Server>(options_);
    server_->Start();
    return *server_;
  }
  const std::string& address() const { return options_.bind; }

  emulator::Options options_;
  std::unique_ptr<emulator::Server> server_;
};

// Fakes for single library functions: a whole table that reports a
// connected server and decodes nothing, for tests that never reach a
// network. Replace single members to make one step fail.
StreamLibraries FakeLibraries();

}  // namespace vistrel::test
