/*
 * Passes coded video, audio payloads and decoded pictures on to the host's sinks and works out
 * where one stream ends and the next begins. Video compares each key frame with the running
 * stream; on a difference it reports the old stream stopped and has Start announce the new one.
 * Audio and later frames pass only while streaming_ holds, until Stop clears it. Adding or
 * removing a sink takes both locks, while a dispatch takes one, so the list never changes under a
 * running loop.
 */
#include "control/media_sinks.h"

#include <algorithm>
#include <ctime>

#include "core/error_codes.h"

namespace vistrel {
namespace {

// The sinks object whose callback runs on this thread, if any.
thread_local const MediaSinks* dispatching = nullptr;

// Restores the earlier mark rather than null, so that a dispatch of one object nested in a
// callback of another leaves the outer mark in place.
struct DispatchScope {
  explicit DispatchScope(const MediaSinks* sinks) : previous(dispatching) { dispatching = sinks; }
  ~DispatchScope() { dispatching = previous; }
  const MediaSinks* previous;
};

constexpr uint8_t kVopStartCode = 0xB6;
// A group of planes carries its time code, which changes from one key frame
// to the next: it is not part of the configuration.
constexpr uint8_t kGovStartCode = 0xB3;

}  // namespace

int64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened before the multiplication, so a narrow time_t cannot overflow; 2 s and
  // 500000 ns give 2000500.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Returns the offset of the first matching start code: for 00 00 01 20 05 00 00 01 B6 that is 5.
// Fewer than four bytes never enter the loop and give 0.
int32_t ConfigurationSize(const uint8_t* data, int32_t size) {
  for (int32_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (data[i + 3] == kVopStartCode || data[i + 3] == kGovStartCode))
      return i;
  }
  return 0;
}

bool MediaSinks::InCallback() const { return dispatching == this; }

bool MediaSinks::Add(IZelVSMediaSink* sink) {
  std::scoped_lock lock(frame_mutex_, picture_mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return false;
  sinks_.push_back(sink);
  count_ = sinks_.size();
  return true;
}

bool MediaSinks::Remove(IZelVSMediaSink* sink) {
  std::scoped_lock lock(frame_mutex_, picture_mutex_);
  const auto found = std::find(sinks_.begin(), sinks_.end(), sink);
  if (found == sinks_.end()) return false;
  // The list holds bare pointers and takes no reference, so a sink must stay alive until its
  // removal has returned.
  sinks_.erase(found);
  count_ = sinks_.size();
  return true;
}

bool MediaSinks::Video(const uint8_t* data, int32_t size, bool key, const StreamFormat& format,
                       int64_t receive_time_us) {
  std::lock_guard lock(frame_mutex_);
  bool started = false;
  if (key) {
    const int32_t config_size = ConfigurationSize(data, size);
    // The sizes are compared before the bytes, so std::equal reads no further than config_size
    // into data.
    const bool same = streaming_ && format.width == format_.width &&
                      format.height == format_.height &&
                      static_cast<size_t>(config_size) == config_.size() &&
                      std::equal(config_.begin(), config_.end(), data);
    if (!same) {
      // A new stream description: the old stream ended where this one begins.
      if (streaming_) {
        // Stop would lock frame_mutex_ a second time, so the sinks are told directly here.
        DispatchScope scope(this);
        for (IZelVSMediaSink* sink : sinks_) sink->OnStreamStopped(kErrorDisconnected);
      }
      Start(data, config_size, format);
      started = true;
    }
  }
  if (!streaming_) return false;
  const ZelVSMediaFrame frame{data,         size,          key, receive_time_us, false, 0,
                              format.width, format.height, 0};
  DispatchScope scope(this);
  for (IZelVSMediaSink* sink : sinks_) sink->OnVideoFrame(frame);
  return started;
}

// The caller holds frame_mutex_. The description points into config_, which the next Start or Stop
// overwrites, so a sink that needs the bytes for longer must copy them.
void MediaSinks::Start(const uint8_t* config, int32_t config_size, const StreamFormat& format) {
  config_.assign(config, config + config_size);
  format_ = format;
  streaming_ = true;
  const ZelVSStreamDescription description{format.width,
                                           format.height,
                                           static_cast<ZelVSAudioDataFormat>(format.audio_format),
                                           static_cast<ZelVSAudioBitRate>(format.bit_rate),
                                           config_.data(),
                                           static_cast<int32_t>(config_.size())};
  DispatchScope scope(this);
  for (IZelVSMediaSink* sink : sinks_) sink->OnStreamStarted(description);
}

void MediaSinks::Audio(const uint8_t* data, int32_t size, int32_t sample_rate,
                       int64_t receive_time_us) {
  std::lock_guard lock(frame_mutex_);
  if (!streaming_) return;
  const ZelVSMediaFrame payload{data, size, false, receive_time_us, false, 0, 0, 0, sample_rate};
  DispatchScope scope(this);
  for (IZelVSMediaSink* sink : sinks_) sink->OnAudioPayload(payload);
}

void MediaSinks::Stop(short code) {
  std::lock_guard lock(frame_mutex_);
  if (!streaming_) return;
  // Cleared before the sinks are told, so a second Stop finds no stream and each end is reported
  // once.
  streaming_ = false;
  config_.clear();
  DispatchScope scope(this);
  for (IZelVSMediaSink* sink : sinks_) sink->OnStreamStopped(code);
}

// Does not look at streaming_, which belongs to the other lock; a slow picture callback therefore
// does not hold up frames.
void MediaSinks::Picture(const ZelVSPicture& picture) {
  std::lock_guard lock(picture_mutex_);
  DispatchScope scope(this);
  for (IZelVSMediaSink* sink : sinks_) sink->OnPicture(picture);
}

}  // namespace vistrel
