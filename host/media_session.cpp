/*
 * Joins the control's media tap as a sink and keeps the latest stream state for the host's threads
 * to read or wait for. The control's callbacks write under mutex_ and signal changed_; the waiting
 * methods sleep on that one condition with their own test. Compressed frames go straight to the
 * callback, while decoded pictures are only noted by sequence number and fetched from the tap on
 * request.
 */
#include "host/media_session.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kit::host {

std::unique_ptr<MediaSession> MediaSession::Attach(ControlHost& host, bool pictures,
                                                   std::string& why) {
  auto tap = MediaTapOf(host);
  if (!tap) {
    why = "this control offers no media extension";
    return nullptr;
  }
  std::unique_ptr<MediaSession> session(new MediaSession(tap));
  // Set before the sink is added, so the choice is already in place when the first callbacks can
  // come.
  if (pictures) session->SetPictureConsumer(true);
  if (FAILED(tap->AddSink(session.get()))) {
    why = "the control's media extension refused the sink";
    return nullptr;
  }
  return session;
}

// The tap was given a plain pointer to this object, which therefore has to be taken back before
// the members go.
MediaSession::~MediaSession() { tap_->RemoveSink(this); }

void MediaSession::OnStreamStarted(const ZelVSStreamDescription& d) {
  std::lock_guard lock(mutex_);
  description_.width = d.width;
  description_.height = d.height;
  description_.audio_format = static_cast<int>(d.audio_format);
  description_.bit_rate = static_cast<int>(d.audio_bit_rate);
  running_ = true;
  changed_.notify_all();
}

void MediaSession::OnVideoFrame(const ZelVSMediaFrame& frame) {
  std::function<void(const std::uint8_t*, int, bool)> callback;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs without the lock: a slow callback then does not hold up the status
    // getters, and it may call SetVideoFrameCallback itself.
    callback = video_callback_;
  }
  if (callback) callback(frame.data, frame.size, frame.key);
}

// Only the running state changes; the description stays that of the last stream. Two stops with
// the same code still differ in stops_.
void MediaSession::OnStreamStopped(short code) {
  std::lock_guard lock(mutex_);
  running_ = false;
  stop_code_ = code;
  ++stops_;
  changed_.notify_all();
}

void MediaSession::OnPicture(const ZelVSPicture& picture) {
  std::lock_guard lock(mutex_);
  picture_sequence_ = picture.sequence;
  changed_.notify_all();
}

// Returns at once when a stream already runs. A negative wait counts as 0, which just reports the
// present state.
bool MediaSession::WaitForStart(int ms) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                           [this] { return running_; });
}

StreamDescription MediaSession::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}

short MediaSession::stop_code() const {
  std::lock_guard lock(mutex_);
  return stop_code_;
}

std::uint64_t MediaSession::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

ZelVSStreamCounters MediaSession::counters() const {
  ZelVSStreamCounters c{};
  tap_->GetCounters(&c);
  return c;
}

StreamCounts MediaSession::counts() const {
  const ZelVSStreamCounters c = counters();
  StreamCounts counts;
  counts.video_frames = c.video_frames;
  counts.key_frames = c.key_frames;
  counts.audio_blocks = c.audio_payloads;
  counts.bytes = c.bytes;
  counts.pictures = c.pictures_decoded;
  // Adds up video and audio losses: 2 refused, 3 flushed and 1 audio block refused give 6.
  counts.dropped = c.ring_refused + c.ring_flushed + c.audio_refused;
  counts.decode_errors = c.decode_failed;
  // Locked only after the tap was asked, so no call into the control is made while holding the
  // mutex its callbacks need.
  std::lock_guard lock(mutex_);
  counts.connected = running_;
  return counts;
}

bool MediaSession::Picture(std::vector<std::uint8_t>& dib, int& width, int& height) const {
  // The first picture of a size is copied on the second try, into the room
  // the first one asks for.
  if (dib.empty()) dib.resize(1);
  ZelVSPicture picture{};
  HRESULT hr = tap_->GetPicture(0, dib.data(), static_cast<int32_t>(dib.size()), &picture);
  // If a 1-byte buffer is refused and the tap reports a size of 1000, the buffer grows to 1000 and
  // the copy is tried once more. Should that fail too, the caller gets false.
  if (hr == E_INVALIDARG && picture.size > 0) {  // the size changed: once more with room for it
    dib.resize(static_cast<size_t>(picture.size));
    hr = tap_->GetPicture(0, dib.data(), static_cast<int32_t>(dib.size()), &picture);
  }
  if (hr != S_OK) return false;
  // Cuts a buffer left over from a larger picture down to this one's size.
  dib.resize(static_cast<size_t>(picture.size));
  width = picture.width;
  height = picture.height;
  return true;
}

// The sequence is not reset when a stream stops, so once a picture has come this stays true.
bool MediaSession::WaitForPicture(int ms) const {
  std::unique_lock lock(mutex_);
  // A zero wait still looks once.
  return changed_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                           [this] { return picture_sequence_ > 0; });
}

void MediaSession::SetPictureConsumer(bool on) {
  tap_->put_PictureConsumer(on ? VARIANT_TRUE : VARIANT_FALSE);
  // Kept without the lock, so this method and TakePicture belong on one thread.
  picture_consumer_ = on;
}

bool MediaSession::TakePicture(std::vector<std::uint8_t>& dib, int& width, int& height, int ms) {
  const bool was_consumer = picture_consumer_;
  std::uint64_t seen;
  {
    std::lock_guard lock(mutex_);
    // Read before the consumer is switched on, so that a picture arriving right after the switch
    // counts as new: with 7 seen, number 8 ends the wait.
    seen = picture_sequence_;
  }
  if (!was_consumer) SetPictureConsumer(true);
  bool fresh;
  {
    std::unique_lock lock(mutex_);
    fresh = changed_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                              [&] { return picture_sequence_ > seen; });
  }
  // A consumer all along may hand out the picture it already has.
  const bool got = (fresh || (was_consumer && seen > 0)) && Picture(dib, width, height);
  // Switched back only after Picture has made its copy, and also when the wait ran out.
  if (!was_consumer) SetPictureConsumer(false);
  return got;
}

void MediaSession::SetSoundOutput(bool on) {
  tap_->put_SoundOutput(on ? VARIANT_TRUE : VARIANT_FALSE);
}

void MediaSession::SetVideoFrameCallback(
    std::function<void(const std::uint8_t*, int, bool)> callback) {
  std::lock_guard lock(mutex_);
  video_callback_ = std::move(callback);
}

}  // namespace kit::host
