/*
 * Plays PCM blocks through a ring of buffers that belong to the player and are lent to the wave
 * output device. Opening allocates and prepares them, Play copies a block into the next one and
 * queues it, and the completion callback sets its free flag once the device is done. Closing runs
 * in a fixed order: reset, wait for the flags, unprepare, free, close.
 */
#include "control/audio_player.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace vistrel {

using namespace kit::platform;

const WaveOutApi& system_wave_out() {
  static constexpr WaveOutApi api{waveOutOpen,  waveOutPrepareHeader,   waveOutWrite,
                                  waveOutReset, waveOutUnprepareHeader, waveOutClose};
  return api;
}

// Only a reference is kept, so the table must outlive the player.
AudioPlayer::AudioPlayer(const WaveOutApi& api) : api_(api) {}

AudioPlayer::~AudioPlayer() { Close(); }

bool AudioPlayer::Open(int channels, int sample_rate, int bits_per_sample) {
  if (device_ != nullptr) return false;  // its buffers may be queued
  for (int i = 0; i < buffer_count_; ++i) {
    buffers_[i] = WAVEHDR{};
    free_[i].store(1, std::memory_order_release);
  }
  return open_device(channels, sample_rate, bits_per_sample);
}

bool AudioPlayer::open_device(int channels, int sample_rate, int bits_per_sample) {
  if (device_ != nullptr) return false;
  if (channels <= 0 || sample_rate <= 0 || bits_per_sample <= 0) return false;
  format_ = pcm_wave_format(channels, sample_rate, bits_per_sample);
  // The query flag only asks whether the device takes this format; nothing is opened yet.
  if (api_.open(nullptr, WAVE_MAPPER, &format_, nullptr, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
    return false;
  HWAVEOUT device = nullptr;
  if (api_.open(&device, WAVE_MAPPER, &format_, on_wave_out, reinterpret_cast<std::uintptr_t>(this),
                CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return false;
  device_ = device;
  for (int i = 0; i < buffer_count_; ++i) {
    WAVEHDR& header = buffers_[i];
    header = WAVEHDR{};
    header.lpData = new (std::nothrow) char[kBufferBytes];
    header.dwBufferLength = kBufferBytes;
    if (header.lpData == nullptr ||
        api_.prepare(device_, &header, sizeof header) != MMSYSERR_NOERROR) {
      // Close also undoes a half-built pool, since release_buffers passes over entries without
      // memory.
      Close();
      return false;
    }
    free_[i].store(1, std::memory_order_release);
  }
  next_buffer_ = 0;
  channels_ = channels;
  sample_rate_ = sample_rate;
  bits_per_sample_ = bits_per_sample;
  return true;
}

bool AudioPlayer::Play(int kind, const void* data, int length, int sample_rate) {
  if (device_ == nullptr) return false;
  if (sample_rate != sample_rate_) {
    Close();
    // If this fails the player stays closed, and later calls return false at the first check.
    if (!open_device(channels_, sample_rate, bits_per_sample_)) return false;
  }
  const int index = next_buffer_;
  // Acquire pairs with the callback's release. Only the next buffer in turn is tried, even if
  // another is free, which keeps blocks in order.
  if (free_[index].load(std::memory_order_acquire) == 0) return false;
  if (kind != kPcmBlock) return false;
  if (length < 0 || static_cast<std::uint32_t>(length) > kBufferBytes ||
      (length > 0 && data == nullptr))
    return false;

  WAVEHDR& header = buffers_[index];
  // Cleared before the write, because the callback may run before write returns; clearing it
  // afterwards could erase that completion and leave the buffer marked in use.
  free_[index].store(0, std::memory_order_relaxed);
  if (length > 0) std::memcpy(header.lpData, data, static_cast<std::size_t>(length));
  header.dwBufferLength = static_cast<std::uint32_t>(length);
  if (api_.write(device_, &header, sizeof header) != MMSYSERR_NOERROR) {
    // No completion will come for a refused buffer. It rejoins the free set
    // unless the device marks it as still queued: then it stays out until
    // Close, so nothing writes into memory the device may read.
    if ((header.dwFlags & WHDR_INQUEUE) == 0) free_[index].store(1, std::memory_order_release);
    return false;
  }
  // Only an accepted block moves the ring on; after index 7 comes (7 + 1) % 8 = 0.
  next_buffer_ = (index + 1) % buffer_count_;
  return true;
}

bool AudioPlayer::Close() {
  if (device_ == nullptr) return false;
  // Reset makes the device hand back its queued buffers, so it must come before the wait in
  // release_buffers.
  api_.reset(device_);
  release_buffers();
  api_.close(device_);
  device_ = nullptr;
  return true;
}

void AudioPlayer::release_buffers() {
  for (int i = 0; i < buffer_count_; ++i) {
    // The wait is bounded: 181 polls of 16 ms come to about 2.9 seconds for each buffer.
    for (int polls = 0; free_[i].load(std::memory_order_acquire) == 0 && polls < kReturnPolls;
         ++polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(kReturnPollMs));
    WAVEHDR& header = buffers_[i];
    if (header.lpData == nullptr) continue;
    // A buffer the device still holds is left to it rather than freed under it.
    if (api_.unprepare(device_, &header, sizeof header) == WAVERR_STILLPLAYING) continue;
    delete[] header.lpData;
    header.lpData = nullptr;
  }
}

void AudioPlayer::on_wave_out(HWAVEOUT, std::uint32_t message, std::uintptr_t instance,
                              std::uintptr_t param1, std::uintptr_t) {
  // The device also reports its opening and closing here; only WOM_DONE carries a buffer header in
  // param1.
  if (message != WOM_DONE) return;
  auto* player = reinterpret_cast<AudioPlayer*>(instance);
  const auto* header = reinterpret_cast<const WAVEHDR*>(param1);
  for (int i = 0; i < player->buffer_count_; ++i) {
    if (header == &player->buffers_[i]) {
      player->free_[i].store(1, std::memory_order_release);
      return;
    }
  }
}

}  // namespace vistrel
