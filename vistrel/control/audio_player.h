#pragma once
// The control's sound output: a pool of eight PCM buffers on the default
// wave output device. Blocks are queued in turn and never waited for: a block
// that finds its buffer still at the device is dropped, so the sound is never
// more than eight blocks behind.
//
// Threads: the fetch thread opens the player and plays; the device thread
// runs the completion callback; the host's thread deletes the player once the
// fetch thread has stopped. The fetch thread and the callback share only the
// free flags, without a lock: the fetch thread only marks a free buffer in
// use, the callback only marks a queued buffer free.
#include <atomic>
#include <cstdint>

#include "waveout/wave_out.h"

namespace vistrel {

// The wave output functions the player calls, as a table so that tests can
// stand in a device that refuses buffers or never finishes them.
struct WaveOutApi {
  decltype(&kit::platform::waveOutOpen) open;
  decltype(&kit::platform::waveOutPrepareHeader) prepare;
  decltype(&kit::platform::waveOutWrite) write;
  decltype(&kit::platform::waveOutReset) reset;
  decltype(&kit::platform::waveOutUnprepareHeader) unprepare;
  decltype(&kit::platform::waveOutClose) close;
};

// The system's wave output (platform/waveout).
const WaveOutApi& system_wave_out();

class AudioPlayer {
 public:
  static constexpr int kBufferCount = 8;
  static constexpr std::uint32_t kBufferBytes = 16384;
  // The only kind of block Play accepts: 16-bit PCM audio.
  static constexpr int kPcmBlock = 8;
  // Close waits for each buffer to come back this often, this many times.
  static constexpr int kReturnPollMs = 16;
  static constexpr int kReturnPolls = 181;

  explicit AudioPlayer(const WaveOutApi& api = system_wave_out());
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;
  // Closes the device: queued sound stops at once.
  virtual ~AudioPlayer();

  // Marks all buffers free and opens the default device for the format.
  bool Open(int channels, int sample_rate, int bits_per_sample);
  // Queues one block (at most kBufferBytes) without waiting. False when no
  // device is open, the block is dropped (next buffer still queued, kind not
  // kPcmBlock, too long) or the device refused it. A new sample rate closes
  // the device (queued sound is discarded) and reopens it at that rate.
  virtual bool Play(int kind, const void* data, int length, int sample_rate);
  // Stops the device, takes every buffer back and closes. False when no
  // device is open.
  bool Close();

  bool is_open() const { return device_ != nullptr; }
  int next_buffer() const { return next_buffer_; }
  bool buffer_free(int index) const { return free_[index].load(std::memory_order_acquire) != 0; }

 private:
  static void on_wave_out(kit::platform::HWAVEOUT device, std::uint32_t message,
                          std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t param2);
  bool open_device(int channels, int sample_rate, int bits_per_sample);
  void release_buffers();

  int buffer_count_ = kBufferCount;
  kit::platform::HWAVEOUT device_ = nullptr;
  kit::platform::WAVEFORMATEX format_{};
  kit::platform::WAVEHDR buffers_[kBufferCount]{};
  std::atomic<std::uint8_t> free_[kBufferCount]{};
  int next_buffer_ = 0;
  int channels_ = 0;
  int sample_rate_ = 0;
  int bits_per_sample_ = 0;
  const WaveOutApi& api_;
};

}  // namespace vistrel
