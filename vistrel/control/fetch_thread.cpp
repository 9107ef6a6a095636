// The fetch thread: one frame from the server object's queue per tick of
// the 16 ms timer; video to the host's sinks, into the frame ring and to
// the recorder, audio to the sinks, decoded to PCM, played and recorded.
#include <algorithm>
#include <exception>
#include <new>

#include "control/audio_output.h"
#include "control/live_stream.h"
#include "core/error_codes.h"

namespace vistrel {
struct LiveStream::FetchState {
  std::unique_ptr<uint8_t[]> pcm;
  // Frames go to the display thread while this is open. It closes while
  // nobody wants pictures and opens again at a key frame, so the decoder
  // never starts on a predicted frame.
  bool display_gate_open = true;
};

void LiveStream::FetchThread(WorkerThread::Context& thread) {
  FetchState state;
  state.pcm.reset(new (std::nothrow) uint8_t[kPcmBufferBytes]);
  if (!state.pcm) {
    Report(kErrorInvalidCode);
    return;
  }
  if (links_.recorder) links_.recorder->OnFetchThreadStart();
  for (;;) {
    const int signalled = kit::platform::WaitForAny({&thread.stop_event(), tick_timer_.get()},
                                                    kit::platform::kInfinite);
    if (signalled == 0) return;
    if (signalled != 1) continue;
    // A refusal of a library skips the tick; the thread goes on until
    // stopped.
    try {
      FetchTick(state);
    } catch (const std::exception& e) {
      media_.counters.Dropped(Drop::kFetchException, e.what());
    } catch (...) {
      media_.counters.Dropped(Drop::kFetchException, "refused by the stream library, tick skipped");
    }
  }
}

void LiveStream::FetchTick(FetchState& state) {
  RecorderHooks* recorder = links_.recorder;
  if (recorder) recorder->OnTick();

  if (!lib_.is_safe_connected(server_)) {
    if (recorder) recorder->OnConnectionLost();
    media_.sinks.Stop(kErrorDisconnected);
    PaintBlack();
    return;
  }
  if (lib_.get_frame_queue_size(server_) <= 0) return;

  int type = -1, width = 0, height = 0, sample_rate = 0, length = 0;
  bool key = false;
  if (!lib_.get_audio_video_data(server_, &type, &key, &width, &height, &sample_rate, &length,
                                 fetch_buffer_.data(), kFetchBufferBytes))
    return;
  if (length < 0 || length > kFetchBufferBytes) return;
  if (type == OXC_FrameVideo)
    OnVideoFrame(state, key, width, height, length);
  else if (type == OXC_FrameAudio)
    OnAudioFrame(state, key, sample_rate, length);
}

void LiveStream::OnVideoFrame(FetchState& state, bool key, int32_t width, int32_t height,
                              int32_t length) {
  StreamCounters& counters = media_.counters;
  ++counters.video_frames;
  if (key) ++counters.key_frames;
  counters.bytes += length;
  picture_width_ = width;
  picture_height_ = height;
  const uint8_t* frame = fetch_buffer_.data();
  if (media_.sinks.Video(frame, length, key, {width, height, audio_format_, bit_rate_},
                         MonotonicMicroseconds()))
    ++counters.stream_starts;
  // Refused by the ring although it seemed to fit: neither shown nor
  // recorded. A frame the ring had no room for still goes to a running
  // recording.
  if (!PushForDisplay(state, key, length)) return;
  if (links_.recorder) links_.recorder->OnVideoFrame(frame, length, key, width, height);
}

bool LiveStream::PushForDisplay(FetchState& state, bool key, int32_t length) {
  if (!WantsPictures()) {
    state.display_gate_open = false;
  } else if (key) {
    state.display_gate_open = true;
  }
  if (!state.display_gate_open) return true;
  std::lock_guard lock(ring_mutex_);
  if (ring_->FreeBytes() < length) {
    media_.counters.Dropped(Drop::kRingRefused,
                            "no room left in the ring; the frame is still recorded");
    return true;
  }
  if (!ring_->Push(fetch_buffer_.data(), length)) {
    media_.counters.Dropped(Drop::kRingRefused,
                            "refused although it seemed to fit; neither shown nor recorded");
    return false;
  }
  frame_pushed_.Set();
  return true;
}

void LiveStream::OnAudioFrame(FetchState& state, bool key, int32_t sample_rate, int32_t length) {
  ++media_.counters.audio_payloads;
  media_.counters.bytes += length;
  media_.sinks.Audio(fetch_buffer_.data(), length, sample_rate, MonotonicMicroseconds());

  const bool sound = media_.sound_output;
  if (!sound) player_.reset();
  const bool recording = links_.recorder && links_.recorder->WantsAudio();
  if (!sound && !recording) return;

  int32_t pcm_length = 0;
  lib_.decode_audio(fetch_buffer_.data(), length, state.pcm.get(), kPcmBufferBytes, &pcm_length,
                    audio_format_, bit_rate_);
  // The decoder promises no more than the capacity; hold it to that.
  pcm_length = std::clamp(pcm_length, 0, kPcmBufferBytes);
  if (sound) PlaySound(state, sample_rate, pcm_length);
  if (recording)
    links_.recorder->OnAudioFrame(state.pcm.get(), pcm_length, length, sample_rate, key);
}

void LiveStream::PlaySound(FetchState& state, int32_t sample_rate, int32_t pcm_length) {
  if (!player_) {
    // A player that cannot open is dropped; the next audio frame tries anew.
    if (links_.make_audio_player) player_ = links_.make_audio_player();
    if (!player_) return;
    if (!player_->Open(1, sample_rate, 16)) {
      player_.reset();
      media_.counters.Dropped(Drop::kAudioRefused, "the sound output did not open");
      return;
    }
  }
  if (!player_->Play(kAudioBlockKind, state.pcm.get(), pcm_length, sample_rate))
    media_.counters.Dropped(Drop::kAudioRefused, "no free buffer at the sound output");
}

}  // namespace vistrel
