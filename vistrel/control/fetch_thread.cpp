// The fetch thread: one frame from the server object's queue per tick of
// the 16 ms timer; video into the frame ring and to the recorder, audio
// decoded to PCM, played and recorded.
#include <algorithm>
#include <new>

#include "control/audio_output.h"
#include "control/error_codes.h"
#include "control/live_stream.h"

namespace vistrel {

struct LiveStream::FetchState {
  std::unique_ptr<uint8_t[]> pcm;
};

void LiveStream::FetchThread() {
  FetchState state;
  state.pcm.reset(new (std::nothrow) uint8_t[kPcmBufferBytes]);
  if (!state.pcm) {
    Report(kErrorInvalidCode);
    return;
  }
  if (links_.recorder) links_.recorder->OnFetchThreadStart();
  for (;;) {
    const int signalled = kit::platform::WaitForAny({stop_event_.get(), tick_timer_.get()}, kit::platform::kInfinite);
    if (signalled == 0) return;
    if (signalled != 1) continue;
    try {
      FetchTick(state);
    } catch (...) {
      // A library refusal skips the tick; the thread goes on until stopped.
    }
  }
}

void LiveStream::FetchTick(FetchState& state) {
  RecorderHooks* recorder = links_.recorder;
  if (recorder) recorder->OnTick();

  if (!lib_.is_safe_connected(server_)) {
    if (recorder) recorder->OnConnectionLost();
    PaintBlack();
    return;
  }
  if (lib_.get_frame_queue_size(server_) <= 0) return;

  int type = -1, width = 0, height = 0, sample_rate = 0, length = 0;
  bool key = false;
  if (!lib_.get_audio_video_data(server_, &type, &key, &width, &height, &sample_rate, &length, fetch_buffer_.data(),
                                 kFetchBufferBytes))
    return;
  if (length < 0 || length > kFetchBufferBytes) return;
  if (type == OXC_FrameVideo) OnVideoFrame(key, width, height, length);
  else if (type == OXC_FrameAudio) OnAudioFrame(state, key, sample_rate, length);
}

void LiveStream::OnVideoFrame(bool key, int32_t width, int32_t height, int32_t length) {
  picture_width_ = width;
  picture_height_ = height;
  {
    std::lock_guard lock(ring_mutex_);
    if (ring_->FreeBytes() >= length) {
      // Refused although it seemed to fit: neither shown nor recorded.
      if (!ring_->Push(fetch_buffer_.data(), length)) return;
      frame_pushed_.Set();
    }
  }
  // A frame the ring had no room for still goes to a running recording.
  if (links_.recorder) links_.recorder->OnVideoFrame(fetch_buffer_.data(), length, key, width, height);
}

void LiveStream::OnAudioFrame(FetchState& state, bool key, int32_t sample_rate, int32_t length) {
  int32_t pcm_length = 0;
  lib_.decode_audio(fetch_buffer_.data(), length, state.pcm.get(), kPcmBufferBytes, &pcm_length, audio_format_,
                    bit_rate_);
  // The decoder promises no more than the capacity; hold it to that.
  pcm_length = std::clamp(pcm_length, 0, kPcmBufferBytes);

  if (!player_) {
    // A player that cannot open is dropped; the next audio frame tries anew.
    if (links_.make_audio_player) player_ = links_.make_audio_player();
    if (player_ && !player_->Open(1, sample_rate, 16)) player_.reset();
  }
  if (player_) player_->Play(kAudioBlockKind, state.pcm.get(), pcm_length, sample_rate);

  if (links_.recorder) links_.recorder->OnAudioFrame(state.pcm.get(), pcm_length, length, sample_rate, key);
}

}  // namespace vistrel
