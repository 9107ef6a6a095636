#include "control/live_stream.h"

#include <new>

#include "control/audio_output.h"

namespace vistrel {

using kit::platform::WaitableTimer;

LiveStream::LiveStream(LiveStreamLinks links) : links_(std::move(links)), lib_(*links_.libraries) {}

LiveStream::~LiveStream() {
  // The control leaves a stream with stuck threads alive; by now every
  // thread has ended (and the workers' own end would wait for one that has
  // not).
  Shutdown();
  if (ring_) ring_->FreeStorage();
}

bool LiveStream::OpenDrawing() {
  if (!drawdib_) drawdib_ = kit::platform::DrawDibOpen();
  return drawdib_ != nullptr;
}

bool LiveStream::CreateServerObject() {
  if (!server_) server_ = lib_.create_object(0);
  return server_ != 0;
}

bool LiveStream::CreateDecoder() {
  if (!decoder_) decoder_ = lib_.decoder_create(0, 0);
  return decoder_ != 0;
}

bool LiveStream::ConnectServer(const char* address, const char* user, const char* password,
                               OXC_ErrorCode* error) {
  return lib_.connect(server_, address, user, password, error);
}

bool LiveStream::ReadStreamInfo() {
  int width = 0, height = 0, format = 0, rate = 0;
  const bool ok = lib_.get_av_info(server_, &width, &height, &format, &rate);
  picture_width_ = width;
  picture_height_ = height;
  audio_format_ = format;
  bit_rate_ = rate;
  return ok;
}

bool LiveStream::InitDecoder() {
  decoder_width_ = picture_width_.load();
  decoder_height_ = picture_height_.load();
  return (lib_.decoder_init(decoder_, decoder_width_, decoder_height_, NVD_MODE_DIB24) & 0xff) != 0;
}

bool LiveStream::AllocateFetchBuffer() {
  if (!fetch_buffer_) fetch_buffer_.Allocate(kFetchBufferBytes);
  return static_cast<bool>(fetch_buffer_);
}

bool LiveStream::CreateRing() {
  if (ring_) return true;
  auto ring = std::unique_ptr<FrameRing>(new (std::nothrow) FrameRing);
  if (!ring || !ring->Init(kRingBytes)) return false;
  ring_ = std::move(ring);
  return true;
}

bool LiveStream::StartWorker(WorkerThread& worker, const char* role,
                             void (LiveStream::*body)(WorkerThread::Context&)) {
  if (worker.Running()) return true;
  // The caller's own thread (a handler that reconnects on it) ends once
  // the handler returns; one stuck elsewhere would share what a new one
  // uses.
  const bool only_the_callers_own = worker.Kept() == 1 && worker.OnThisThread();
  if (worker.HasThread() && !only_the_callers_own) return false;
  return worker.Start(role, [this, body](WorkerThread::Context& thread) { (this->*body)(thread); });
}

bool LiveStream::StartThreads() {
  if (!tick_timer_) tick_timer_ = std::make_unique<WaitableTimer>(/*manual_reset=*/false);
  if (!StartWorker(fetch_, "fetch", &LiveStream::FetchThread)) return false;
  // A host of the media extension that takes frames as they arrive and
  // wants no pictures has no display thread idling beside each stream: the
  // fetch thread starts one once there is a picture to show.
  std::lock_guard lock(display_start_mutex_);
  if (media_.arrival_pacing && !WantsPictures() && !display_.HasThread()) return true;
  return StartWorker(display_, "display", &LiveStream::DisplayThread);
}

bool LiveStream::DisplayThreadFor(const WorkerThread::Context& fetch) {
  std::lock_guard lock(display_start_mutex_);
  if (display_.Running()) return true;
  // Never started once the stop has come: Shutdown stops the display
  // thread after the fetch thread.
  if (fetch.StopRequested()) return false;
  return StartWorker(display_, "display", &LiveStream::DisplayThread);
}

bool LiveStream::ArmTimer() {
  return tick_timer_ && tick_timer_->Set(kFirstTickDue100ns, kTickPeriodMs);
}

bool LiveStream::Shutdown() {
  // A host that disconnects from inside an event raised on a worker thread:
  // that thread is not waited for (it ends once the handler returns) but
  // kept, and a later Shutdown joins it.
  const int wait_ms = static_cast<int>(links_.thread_stop_wait_ms);
  if (fetch_.HasThread()) {
    // A fetch thread that takes frames as they arrive sleeps in the
    // library's wait, which the stop event cannot end.
    fetch_.RequestStop();
    if (const OXC_Handle server = server_) lib_.interrupt_wait(server);
  }
  const bool fetch_ended = fetch_.Stop(wait_ms);
  if (fetch_ended && tick_timer_) {
    tick_timer_->Cancel();
    tick_timer_.reset();
  }
  bool display_ended;
  {
    std::lock_guard lock(display_start_mutex_);
    if (display_.HasThread()) {
      display_.RequestStop();
      frame_pushed_.Set();  // an idle display thread waits for a push
    }
    display_ended = display_.Stop(wait_ms);
  }
  // Both threads use the ring: it goes once neither runs.
  if (display_ended && fetch_ended) {
    std::lock_guard lock(ring_mutex_);
    if (ring_) ring_->FreeStorage();
    ring_.reset();
  }
  // What a stuck thread may still touch is kept for the next Shutdown.
  // The handle is forgotten before the object goes, so that a state query
  // from another thread never names a destroyed object.
  if (server_ && fetch_ended) {
    const OXC_Handle server = server_.exchange(0);
    lib_.disconnect(server);
    lib_.destroy_object(server);
  }
  if (decoder_ && display_ended) {
    const NVD_Handle decoder = decoder_.exchange(0);
    lib_.decoder_exit(decoder);
    lib_.decoder_destroy(0, decoder);
  }
  if (fetch_ended) fetch_buffer_.Release();
  PaintBlack();
  if (fetch_ended && display_ended) {
    std::lock_guard lock(draw_mutex_);
    kit::platform::DrawDibClose(drawdib_);
    drawdib_ = nullptr;
    black_picture_.Release();
  }
  if (fetch_ended) {
    player_.reset();
    media_.sinks.Stop(0);
  }
  if (display_ended) media_.latest.Clear();
  return fetch_ended && display_ended;
}

bool LiveStream::HasResources() const {
  return server_ || decoder_ || drawdib_ || static_cast<bool>(fetch_buffer_) || ring_ ||
         tick_timer_ || HasThreads();
}

bool LiveStream::LibraryConnecting() const {
  const OXC_Handle server = server_;
  return server && lib_.is_connecting(server);
}

bool LiveStream::LibrarySafeConnected() const {
  const OXC_Handle server = server_;
  return server && lib_.is_safe_connected(server);
}

}  // namespace vistrel
