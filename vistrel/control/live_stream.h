#pragma once
// The live stream of one control: the Stravo server object and the Nuvadec
// decoder it owns while connected, the DrawDib handle, the fetch and display
// threads with their tick timer and frame ring, and the audio
// player. The control runs the steps of Connect and Disconnect through this
// class in their fixed order and raises the error codes; the worker threads
// raise their own.
//
// Threads: every public step runs on the host's thread. The fetch thread
// reads the server object, writes the picture size and pushes video frames
// into the ring; the display thread pops, decodes and draws. The ring lock
// guards the ring; the draw lock serialises drawing through the one DrawDib
// handle (the fetch thread paints black while the display thread may draw).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "control/control_window.h"
#include "control/frame_ring.h"
#include "control/media_state.h"
#include "control/recorder_hooks.h"
#include "control/stream_libraries.h"
#include "core/worker_thread.h"
#include "drawdib/drawdib.h"
#include "kernel/page_block.h"
#include "timer/waitable_timer.h"

namespace vistrel {

class AudioOutput;

// Everything the stream needs from its control, and the seams tests use.
struct LiveStreamLinks {
  const StreamLibraries* libraries = &LinkedStreamLibraries();
  std::function<void(short code)> report_error;  // raises Error on the calling thread
  RecorderHooks* recorder = nullptr;             // null: nothing is recorded
  ControlWindow* window = nullptr;               // where pictures go
  // A new, unopened audio player; null when there is no sound output.
  std::function<std::unique_ptr<AudioOutput>()> make_audio_player;
  // How long Disconnect waits for each worker thread.
  uint32_t thread_stop_wait_ms = 5000;
};

class LiveStream {
 public:
  static constexpr int32_t kFetchBufferBytes = 65536;
  static constexpr int32_t kRingBytes = 5000000;
  static constexpr int32_t kPcmBufferBytes = 16384;
  static constexpr int32_t kPictureBufferBytes = 768 * 576 * 3;
  static constexpr int32_t kFlushAbove = 500;  // frames waiting before the ring is emptied
  // An idle display thread sleeps until a push wakes it, and looks at the
  // ring this often besides, for a frame that came without the wake-up.
  static constexpr uint32_t kIdleRecheckMs = 250;
  static constexpr int32_t kTickPeriodMs = 16;
  static constexpr int64_t kFirstTickDue100ns = -10000;  // 1 ms from now
  static constexpr int kAudioBlockKind = 8;

  explicit LiveStream(LiveStreamLinks links);
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // Connect's steps; each is a no-op for what exists already, false on
  // failure (the caller raises the step's code). StartThreads fails while a
  // thread of an earlier connection is stuck past its stop: a new one beside
  // it would share what it uses. The caller's own thread is no such thread.
  bool OpenDrawing();
  bool CreateServerObject();
  bool CreateDecoder();
  // OXC_Connect; the library's error code through *error.
  bool ConnectServer(const char* address, const char* user, const char* password,
                     OXC_ErrorCode* error);
  bool ReadStreamInfo();
  bool InitDecoder();
  bool AllocateFetchBuffer();
  bool CreateRing();
  bool StartThreads();
  bool ArmTimer();

  // Disconnect's steps 3 to 10. Returns false when a worker thread did not
  // end in time: then what it may still use (server object, decoder, fetch
  // buffer, ring, drawing handle, player) stays for a later call.
  bool Shutdown();
  // True while a worker thread exists (running, or kept past its wait).
  bool HasThreads() const { return fetch_.HasThread() || display_.HasThread(); }
  // Anything of a connection is left over (a failed Connect, a stuck thread).
  bool HasResources() const;

  // The state properties' view of the library.
  OXC_Handle server() const { return server_; }
  bool LibraryConnecting() const;
  bool LibrarySafeConnected() const;

  void PaintBlack();

  int32_t picture_width() const { return picture_width_; }
  int32_t picture_height() const { return picture_height_; }
  int32_t audio_format() const { return audio_format_; }
  int32_t bit_rate() const { return bit_rate_; }

  // One pass of the display loop: what it did. With the ring empty it waits
  // up to idle_wait_ms for a push (the thread kIdleRecheckMs; tests look
  // once).
  enum class DisplayStep { kIdle, kFlushed, kSkipped, kDrawn };
  DisplayStep RunDisplayStep(uint8_t* frame, uint8_t* picture, uint32_t idle_wait_ms = 0);
  FrameRing* ring() { return ring_.get(); }
  std::mutex& ring_lock() { return ring_mutex_; }
  // Decoded frames drawn into the video window so far.
  uint64_t frames_drawn() const { return media_.counters.pictures_drawn; }

  // The host's sinks, switches and counters (IZelVSMediaTap).
  MediaState& media() { return media_; }
  // Someone wants pictures: a window to draw into or a picture consumer.
  // Without either, video is neither decoded nor drawn.
  bool WantsPictures() const;

 private:
  struct FetchState;

  // Starts `worker` unless it runs; false when one of an earlier
  // connection is stuck past its stop.
  bool StartWorker(WorkerThread& worker, const char* role,
                   void (LiveStream::*body)(WorkerThread::Context&));
  // The display thread, started on the fetch thread for the first picture
  // wanted when Connect started none; false when there is none to push to.
  bool DisplayThreadFor(const WorkerThread::Context& fetch);
  void FetchThread(WorkerThread::Context& thread);
  void FetchTick(FetchState& state);
  // Arrival pacing: waits for the library to queue something and takes all
  // that waits. False when the tick is to pace the next pass (the stream is
  // lost, or a waiting frame could not be taken).
  bool FetchArrived(WorkerThread::Context& thread, FetchState& state);
  // The recorder's tick and the connection check of every pass; false when
  // the connection is not safe (the sinks hear the loss).
  bool StartOfPass();
  // Takes one frame or payload from the queue; false when none was taken.
  bool FetchOne(FetchState& state);
  void CountQueueDrops(FetchState& state);
  void OnVideoFrame(FetchState& state, bool key, int32_t width, int32_t height, int32_t length);
  // False when the ring refused a frame that seemed to fit.
  bool PushForDisplay(FetchState& state, bool key, int32_t length);
  void OnAudioFrame(FetchState& state, bool key, int32_t sample_rate, int32_t length);
  void PlaySound(FetchState& state, int32_t sample_rate, int32_t pcm_length);
  void DisplayThread(WorkerThread::Context& thread);
  // What the display thread asks the decoder for.
  enum class PictureLayout { kDib24, kPlanar };
  static int32_t ModeOf(PictureLayout layout);
  void HandOutPicture(const uint8_t* picture, int32_t width, int32_t height);
  bool Draw(const uint8_t* picture, PictureLayout layout, int32_t width, int32_t height);
  bool DrawLocked(const uint8_t* picture, PictureLayout layout, int32_t width, int32_t height);
  void Report(short code) const {
    if (links_.report_error) links_.report_error(code);
  }

  const LiveStreamLinks links_;
  const StreamLibraries& lib_;

  // Read by sub-objects' threads through IsConnected while the host connects.
  std::atomic<OXC_Handle> server_{0};
  std::atomic<NVD_Handle> decoder_{0};
  std::atomic<int32_t> picture_width_{0}, picture_height_{0};
  // The size the decoder was last initialised with: set at Connect, then by
  // the display thread alone (atomic for a display thread stuck past its
  // wait while the next Connect runs).
  std::atomic<int32_t> decoder_width_{0}, decoder_height_{0};
  // Until the decoder library refuses its planar mode (one that offers only
  // the 24-bit picture); display thread only.
  bool decoder_gives_planar_ = true;
  int32_t audio_format_ = 0, bit_rate_ = 0;

  kit::platform::HDRAWDIB drawdib_ = nullptr;
  std::mutex draw_mutex_;
  kit::platform::PageBlock black_picture_;  // zeros, made on first use

  std::unique_ptr<kit::platform::WaitableTimer> tick_timer_;

  kit::platform::PageBlock fetch_buffer_;
  std::unique_ptr<FrameRing> ring_;
  std::mutex ring_mutex_;
  // Set after each push, so an idle display thread wakes at once, and to
  // stop it.
  kit::platform::WaitableEvent frame_pushed_{/*manual_reset=*/false};

  std::unique_ptr<AudioOutput> player_;
  MediaState media_;

  // Guards starting and stopping the display thread, which the fetch
  // thread may start mid-stream.
  std::mutex display_start_mutex_;

  // Last, so that they go first: a thread still running at the end is
  // waited for before anything it uses is destroyed.
  WorkerThread fetch_, display_;
};

}  // namespace vistrel
