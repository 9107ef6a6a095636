// The fetch thread: one frame from the server object's queue per tick of
// the 16 ms timer, or, for a host of the media extension that asked for
// arrival pacing, every frame waiting each time the stream library queues
// one; video to the host's sinks, into the frame ring and to the recorder,
// audio to the sinks, decoded to PCM, played and recorded.
#include <algorithm>
#include <exception>
#include <new>

#include "control/audio_output.h"
#include "control/live_stream.h"
#include "core/error_codes.h"

namespace vistrel {
struct LiveStream::FetchState {
  explicit FetchState(const WorkerThread::Context& fetch) : thread(fetch) {}
  const WorkerThread::Context& thread;
  std::unique_ptr<uint8_t[]> pcm;
  // Frames go to the display thread while this is open. It closes while
  // nobody wants pictures and opens again at a key frame, so the decoder
  // never starts on a predicted frame.
  bool display_gate_open = true;
  uint64_t library_queue_drops = 0;  // the server object's count, last seen
  // The library's receive thread sleeps until bytes arrive (arrival pacing)
  // rather than looking every 16 or 66 ms (the tick).
  bool blocking_receive = false;
};

void LiveStream::FetchThread(WorkerThread::Context& thread) {
  FetchState state(thread);
  state.pcm.reset(new (std::nothrow) uint8_t[kPcmBufferBytes]);
  if (!state.pcm) {
    Report(kErrorInvalidCode);
    return;
  }
  if (links_.recorder) links_.recorder->OnFetchThreadStart();
  bool wait_for_tick = true;
  for (;;) {
    if (wait_for_tick) {
      const int signalled = kit::platform::WaitForAny({&thread.stop_event(), tick_timer_.get()},
                                                      kit::platform::kInfinite);
      if (signalled == 0) return;
      if (signalled != 1) continue;
    }
    // A refusal of a library skips the tick; the thread goes on until
    // stopped.
    try {
      if (media_.arrival_pacing) {
        wait_for_tick = !FetchArrived(thread, state);
      } else {
        wait_for_tick = true;
        FetchTick(state);
      }
    } catch (const std::exception& e) {
      wait_for_tick = true;
      media_.counters.Dropped(Drop::kFetchException, e.what());
    } catch (...) {
      wait_for_tick = true;
      media_.counters.Dropped(Drop::kFetchException, "refused by the stream library, tick skipped");
    }
    if (thread.StopRequested()) return;
  }
}

void LiveStream::FetchTick(FetchState& state) {
  if (state.blocking_receive) {
    lib_.set_blocking_receive(server_, false);
    state.blocking_receive = false;
  }
  if (!StartOfPass()) return;
  CountQueueDrops(state);
  if (lib_.get_frame_queue_size(server_) <= 0) return;
  FetchOne(state);
}

bool LiveStream::FetchArrived(WorkerThread::Context& thread, FetchState& state) {
  // Shutdown interrupts the wait. While the recorder has a file open the
  // tick's period bounds it, so that a close or a flush is not held up.
  RecorderHooks* recorder = links_.recorder;
  const int wait_ms = recorder && recorder->NeedsTicks() ? kTickPeriodMs : -1;
  if (!state.blocking_receive) {
    lib_.set_blocking_receive(server_, true);
    state.blocking_receive = true;
  }
  const bool waiting = lib_.wait_for_data(server_, wait_ms);
  if (thread.StopRequested()) return true;
  if (!StartOfPass()) return false;  // lost: the tick paces the looks until it is back
  int taken = 0;
  while (!thread.StopRequested() && FetchOne(state)) ++taken;
  CountQueueDrops(state);
  // A frame that waits but cannot be taken would wake the wait at once
  // again: the tick paces the tries instead.
  return !(waiting && taken == 0);
}

// The library empties its queue when the fetch thread falls behind (a
// stream faster than the tick, slow sinks): the host sees it as a drop.
void LiveStream::CountQueueDrops(FetchState& state) {
  const uint64_t drops = lib_.queue_drops(server_);
  if (drops <= state.library_queue_drops) return;
  media_.counters.Dropped(Drop::kQueueDropped, "the fetch thread fell behind the stream",
                          drops - state.library_queue_drops);
  state.library_queue_drops = drops;
}

bool LiveStream::StartOfPass() {
  RecorderHooks* recorder = links_.recorder;
  if (recorder) recorder->OnTick();
  if (lib_.is_safe_connected(server_)) return true;
  if (recorder) recorder->OnConnectionLost();
  media_.sinks.Stop(kErrorDisconnected);
  PaintBlack();
  return false;
}

bool LiveStream::FetchOne(FetchState& state) {
  int type = -1, width = 0, height = 0, sample_rate = 0, length = 0;
  bool key = false;
  if (!lib_.get_audio_video_data(server_, &type, &key, &width, &height, &sample_rate, &length,
                                 fetch_buffer_.data(), kFetchBufferBytes))
    return false;
  if (length < 0 || length > kFetchBufferBytes) return false;
  if (type == OXC_FrameVideo)
    OnVideoFrame(state, key, width, height, length);
  else if (type == OXC_FrameAudio)
    OnAudioFrame(state, key, sample_rate, length);
  return true;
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
  // Nobody to show it (a display thread stuck from an earlier connection):
  // not refused, still recorded.
  if (!DisplayThreadFor(state.thread)) return true;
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
