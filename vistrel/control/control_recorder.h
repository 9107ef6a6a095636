#pragma once
// The control's AVI recorder, joined to the control (which tells it about
// the server object and raises its errors) and to the fetch thread (which
// hands it every frame).
#include <functional>

#include "control/recorder.h"
#include "control/recorder_hooks.h"

namespace vistrel {

class ControlRecorder final : public RecorderHooks, private RecorderHost {
 public:
  struct Links {
    std::function<bool()> has_server_handle;
    std::function<bool()> is_safe_connected;
    std::function<void(short)> report_error;
  };
  explicit ControlRecorder(Links links) : links_(std::move(links)), recorder_(*this) {}

  Recorder& recorder() { return recorder_; }

  void OnFetchThreadStart() override { recorder_.OnFetchThreadStart(); }
  void OnTick() override { recorder_.OnTick(); }
  bool NeedsTicks() override { return recorder_.file_open() || recorder_.close_requested(); }
  void OnConnectionLost() override { recorder_.OnConnectionLost(); }
  void OnVideoFrame(const void* frame, int length, bool key, int width, int height) override {
    recorder_.OnVideoFrame(frame, length, key, width, height);
  }
  bool WantsAudio() override { return recorder_.IsAudioRecording(); }
  void OnAudioFrame(const void* pcm, int pcm_length, int encoded_length, int sample_rate,
                    bool key) override {
    recorder_.OnAudioFrame(pcm, pcm_length, encoded_length, sample_rate, key);
  }

 private:
  bool HasServerHandle() override { return links_.has_server_handle(); }
  bool IsSafeConnected() override { return links_.is_safe_connected(); }
  void ReportError(short code) override { links_.report_error(code); }

  Links links_;
  Recorder recorder_;
};

}  // namespace vistrel
