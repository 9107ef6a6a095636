#pragma once
// The control's AVI recorder. The host's thread only sets and clears the
// request (StartSaveFile, StopSaveFile) and waits for the close at
// Disconnect; every file operation runs on the fetch thread, through the
// hooks below, for each frame it takes while a recording is requested.
//
// What the fetch thread calls, per connection:
//   OnFetchThreadStart()          when the thread starts (forgets an earlier
//                                 connection loss)
//   OnTick()                      first thing on every timer tick
//   OnConnectionLost()            on every tick without a safe connection
//   OnVideoFrame(frame, ...)      for every video frame fetched (after the
//                                 frame ring; also when the ring had no room)
//   OnAudioFrame(pcm, ...)        for every audio frame, after decoding
//
// The file: video frames as the server sent them from the first key frame
// of each recording on, on a 33 ms grid from that frame (performance
// counter); audio as the decoded 16-bit PCM. Streams appear in the order in which their kinds first arrive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "avifile/avi_file.h"

namespace kit::platform {
class WaitableEvent;
}

namespace vistrel {

// What the recorder needs from the control.
class RecorderHost {
 public:
  // A Stravo server object exists.
  virtual bool HasServerHandle() = 0;
  // OXC_IsSafeConnected on it.
  virtual bool IsSafeConnected() = 0;
  // Raises the control's Error event with the code.
  virtual void ReportError(short code) = 0;

 protected:
  ~RecorderHost() = default;
};

// The AVI library and the performance counter, as a table so that tests can
// make single steps fail or run the clock by hand.
struct RecorderPlatform {
  decltype(&kit::platform::AVIFileInit) file_init;
  decltype(&kit::platform::AVIFileExit) file_exit;
  decltype(&kit::platform::AVIFileOpenA) file_open;
  decltype(&kit::platform::AVIFileCreateStreamA) create_stream;
  decltype(&kit::platform::AVIStreamSetFormat) set_format;
  decltype(&kit::platform::AVIStreamWrite) write;
  decltype(&kit::platform::AVIFileFlush) flush;
  decltype(&kit::platform::AVIStreamRelease) stream_release;
  decltype(&kit::platform::AVIFileRelease) file_release;
  bool (*query_frequency)(std::int64_t* counts_per_second);
  bool (*query_counter)(std::int64_t* count);
};

const RecorderPlatform& system_recorder_platform();

class Recorder {
 public:
  static constexpr int kMaxFileName = 128;  // characters of the 8-bit name
  static constexpr int kCloseWaitMs = 5000;
  static constexpr std::int64_t kFramePeriodMs = 33;

  explicit Recorder(RecorderHost& host,
                    const RecorderPlatform& platform = system_recorder_platform());
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Closes a file left open (the fetch thread must have stopped).
  ~Recorder();

  // --- host's thread ---
  // file_name: the BSTR converted to 8-bit text in the system code page, or
  // null (null BSTR or no conversion). video, audio: VARIANT_BOOLs; only
  // VARIANT_TRUE (-1) requests a kind. True means S_OK; false means an error
  // has been raised and the method returns S_FALSE.
  bool StartSaveFile(const char* file_name, short video, short audio);
  bool StopSaveFile();
  // Disconnect: when a recording is requested or a file is still open, asks
  // for the close and waits for it (at most close_wait_ms). Returns at once
  // when no file is open; the close then stays requested for the next fetch
  // thread. Called from a host handler of an error that a hook below raised
  // (so on the fetch thread, inside the hook), it closes the file itself
  // rather than wait for its own thread.
  void WaitForClose();

  // --- fetch thread ---
  void OnFetchThreadStart();
  void OnTick();
  void OnConnectionLost();
  // frame: the fetch buffer; width, height: the control's picture size,
  // already copied from the frame.
  void OnVideoFrame(const void* frame, int length, bool key, int width, int height);
  // pcm: the decoded block; encoded_length: bytes of the audio payload it
  // came from.
  void OnAudioFrame(const void* pcm, int pcm_length, int encoded_length, int sample_rate, bool key);

  // The recorder steps the hooks are made of; each true on success. Every
  // failing step also requests the close.
  bool IsVideoRecording();
  bool IsAudioRecording();
  bool OpenRecording();
  bool CreateRecordingStream(bool video);
  bool SetVideoStreamFormat();
  bool SetAudioStreamFormat(int sample_rate);
  // For video, data and length are ignored: the frame is the one given to
  // OnVideoFrame (or set_current_video_frame).
  bool WriteRecordingFrame(bool key, bool video, const void* data, int length);
  void CloseRecording();

  void set_current_video_frame(const void* frame, int length, int width, int height);
  bool close_requested() const { return close_requested_.load() != 0; }
  bool file_open() const { return file_open_.load() != 0; }
  // Test seam for Disconnect's wait.
  void set_close_wait_ms(int ms) { close_wait_ms_ = ms; }

 private:
  void request_close() { close_requested_.store(1); }
  bool connected_or_report();
  void set_flags(bool video, bool audio);
  bool set_up(bool video, int sample_rate);
  bool fail() {
    request_close();
    return false;
  }
  // Marks the thread running a hook, for WaitForClose's re-entrant case.
  class HookScope {
   public:
    explicit HookScope(Recorder& r) : r_(r) { r_.hook_thread_.store(std::this_thread::get_id()); }
    ~HookScope() { r_.hook_thread_.store(std::thread::id()); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

   private:
    Recorder& r_;
  };

  RecorderHost& host_;
  const RecorderPlatform& platform_;

  std::mutex name_lock_;  // the name is written by the host while idle
  char file_name_[260] = {};
  std::mutex video_lock_;
  std::int32_t video_recording_ = 0;
  std::mutex audio_lock_;
  std::int32_t audio_recording_ = 0;
  std::atomic<std::int32_t> close_requested_{0};
  std::atomic<std::int32_t> waiter_present_{0};
  // The closed signal, shared so that the fetch thread can signal and drop
  // it while a waiting Disconnect still holds it.
  std::mutex signal_lock_;  // guards the pointer, not the wait
  std::shared_ptr<kit::platform::WaitableEvent> closed_signal_;
  int close_wait_ms_ = kCloseWaitMs;
  std::atomic<std::thread::id> hook_thread_{};

  // Fetch thread only.
  kit::platform::PAVIFILE file_ = nullptr;
  kit::platform::PAVISTREAM video_stream_ = nullptr;
  kit::platform::PAVISTREAM audio_stream_ = nullptr;
  bool library_started_ = false;
  std::atomic<std::int32_t> file_open_{0};  // also read by Disconnect
  std::int32_t video_stream_created_ = 0;
  std::int32_t audio_stream_created_ = 0;
  std::int32_t video_setup_pending_ = 1;
  std::int32_t audio_setup_pending_ = 1;
  std::int32_t video_format_pending_ = 1;
  std::int32_t video_frames_written_ = 0;
  std::int32_t audio_blocks_written_ = 0;
  std::int32_t first_video_frame_ = 1;
  std::int64_t counter_frequency_ = 0;
  std::int64_t start_count_ = 0;
  std::int64_t current_count_ = 0;
  std::int64_t elapsed_ms_ = 0;
  std::int32_t frame_position_ = 0;
  std::int32_t previous_frame_position_ = 0;

  // The frame being handled, and what its stream header takes.
  const void* video_frame_ = nullptr;
  int video_frame_length_ = 0;
  int picture_width_ = 0;
  int picture_height_ = 0;
  int encoded_audio_length_ = 0;

  // One fetch thread's life.
  bool connection_loss_seen_ = false;
};

}  // namespace vistrel
