#include "control/live_stream.h"

#include <new>

#include "control/audio_output.h"

namespace vistrel {

using kit::platform::WaitableEvent;
using kit::platform::WaitableTimer;

bool LiveStream::Worker::Start(std::function<void()> body) {
  ended = std::make_unique<WaitableEvent>(/*manual_reset=*/true);
  try {
    thread = std::thread([body = std::move(body), done = ended.get()] {
      body();
      done->Set();
    });
  } catch (const std::system_error&) {
    ended.reset();
    return false;
  }
  return true;
}

bool LiveStream::Worker::WaitEnded(uint32_t timeout_ms) {
  // A host that disconnects from inside an event raised on this very
  // thread: it ends once the handler returns; waiting for it here would only
  // burn the whole time-out.
  if (thread.get_id() == std::this_thread::get_id()) return false;
  if (!kit::platform::WaitForOne(*ended, timeout_ms)) return false;
  thread.join();
  ended.reset();
  return true;
}

LiveStream::LiveStream(LiveStreamLinks links) : links_(std::move(links)), lib_(*links_.libraries) {}

LiveStream::~LiveStream() {
  // The control leaves a stream with stuck threads alive; by now every
  // thread has ended.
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

bool LiveStream::StartThreads() {
  if (!stop_event_) stop_event_ = std::make_unique<WaitableEvent>(/*manual_reset=*/true);
  if (!tick_timer_) tick_timer_ = std::make_unique<WaitableTimer>(/*manual_reset=*/false);
  if (!fetch_.exists() && !fetch_.Start([this] { FetchThread(); })) return false;
  if (!display_.exists() && !display_.Start([this] { DisplayThread(); })) return false;
  return true;
}

bool LiveStream::ArmTimer() {
  return tick_timer_ && tick_timer_->Set(kFirstTickDue100ns, kTickPeriodMs);
}

bool LiveStream::Shutdown() {
  bool fetch_ended = true, display_ended = true;
  if (stop_event_ && fetch_.exists()) {
    stop_event_->Set();
    if (fetch_.WaitEnded(links_.thread_stop_wait_ms)) {
      stop_event_.reset();
      if (tick_timer_) tick_timer_->Cancel();
      tick_timer_.reset();
    } else {
      fetch_ended = false;
    }
  }
  if (display_.exists()) {
    display_running_ = 0;
    frame_pushed_.Set();  // an idle display thread waits for a push
    if (!display_.WaitEnded(links_.thread_stop_wait_ms)) display_ended = false;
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
  return server_ || decoder_ || drawdib_ || static_cast<bool>(fetch_buffer_) || ring_ || stop_event_ || tick_timer_ || HasThreads();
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
