// Wave output over SDL2 audio. SDL pulls samples through its audio callback
// on the device thread; the callback copies from the queued buffers in order
// and reports each buffer it has drained. SDL holds the device lock around
// its callback, so the same lock guards the queue everywhere else.
#include "waveout/wave_out.h"

#include <SDL.h>
// The header leaves its thread-local error handler out of its C linkage.
extern "C" {
#include <alsa/asoundlib.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace kit::platform {

struct WaveOutDevice {
  SDL_AudioDeviceID id = 0;
  WaveOutProc callback = nullptr;
  std::uintptr_t instance = 0;
  std::deque<WAVEHDR*> queue;     // guarded by the SDL device lock
  std::uint32_t head_offset = 0;  // bytes of queue.front() already played
};

namespace {

// SDL's subsystem start and stop are not thread-safe; every open and close
// goes through here.
std::mutex sdl_audio_mutex;

// SDL keeps per-thread data (its error text among it) for every thread that
// calls it, and frees it for threads of its own only; the caller's threads
// (a control's fetch thread) hand theirs back when they end.
struct SdlThreadData {
  ~SdlThreadData() { SDL_TLSCleanup(); }
};
thread_local SdlThreadData sdl_thread_data;

// A machine without a sound device: told once, then every open fails at
// once, without asking SDL (and ALSA behind it) again.
bool no_sound_device = false;  // guarded by sdl_audio_mutex

// ALSA reports every card it cannot find on stderr, dozens of lines while
// SDL probes for a device; one line of ours says it instead. The handler is
// this thread's only, for as long as SDL looks.
void alsa_quiet(const char*, int, const char*, int, const char*, va_list) {}
struct QuietAlsa {
  QuietAlsa() : previous(snd_lib_error_set_local(alsa_quiet)) {}
  ~QuietAlsa() { snd_lib_error_set_local(previous); }
  snd_local_error_handler_t previous;
};

void report_no_sound_device() {
  no_sound_device = true;
  std::fprintf(stderr, "no sound device, audio muted\n");
}

// SDL's audio start also starts its event subsystem, which by default takes
// SIGINT and SIGTERM for its quit event: a host would never see them. A
// library must leave the host's signals alone; a host that wants SDL's
// handlers can still set the hint itself (it outranks a default).
void keep_signals_for_the_host() {
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
}

bool start_sdl_audio() {
  (void)&sdl_thread_data;  // registers this thread's clean-up
  std::lock_guard lock(sdl_audio_mutex);
  if (no_sound_device) return false;
  keep_signals_for_the_host();
  QuietAlsa quiet;
  const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!started) report_no_sound_device();
  return started;
}

// Opens the default device, or remembers that there is none.
SDL_AudioDeviceID open_sdl_device(const SDL_AudioSpec& want) {
  std::lock_guard lock(sdl_audio_mutex);
  QuietAlsa quiet;
  SDL_AudioSpec got{};
  // No changes allowed: SDL converts to whatever the hardware wants.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (id == 0) report_no_sound_device();
  return id;
}

void stop_sdl_audio() {
  std::lock_guard lock(sdl_audio_mutex);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool playable(const WAVEFORMATEX& f) {
  const bool bits_ok = f.wBitsPerSample == 8 || f.wBitsPerSample == 16;
  return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 8 && bits_ok &&
         f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 192000 &&
         f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

// Device period of about 16 ms: short enough to keep latency low, a power of
// two because some SDL back ends insist.
Uint16 period_samples(std::uint32_t rate) {
  Uint16 samples = 64;
  while (samples < 4096 && samples * 64u < rate) samples *= 2;
  return samples;
}

void notify(WaveOutDevice* dev, std::uint32_t message, std::uintptr_t param1) {
  if (dev->callback) dev->callback(dev, message, dev->instance, param1, 0);
}

// Hands a buffer back to its owner. Called with the device locked.
void finish(WaveOutDevice* dev, WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  notify(dev, WOM_DONE, reinterpret_cast<std::uintptr_t>(header));
}

void SDLCALL pull_samples(void* userdata, Uint8* stream, int len) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  auto room = static_cast<std::uint32_t>(len);
  while (room > 0 && !dev->queue.empty()) {
    WAVEHDR* header = dev->queue.front();
    const std::uint32_t left = header->dwBufferLength - dev->head_offset;
    const std::uint32_t n = std::min(left, room);
    std::memcpy(stream, header->lpData + dev->head_offset, n);
    stream += n;
    room -= n;
    dev->head_offset += n;
    if (dev->head_offset == header->dwBufferLength) {
      dev->queue.pop_front();
      dev->head_offset = 0;
      finish(dev, header);
    }
  }
  std::memset(stream, 0, room);  // silence while nothing is queued
}

bool valid_header(const WAVEHDR* header, std::uint32_t size) {
  return header != nullptr && size >= sizeof(WAVEHDR);
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* device, std::uint32_t device_id, const WAVEFORMATEX* format,
                     WaveOutProc callback, std::uintptr_t instance, std::uint32_t flags) {
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  if (format == nullptr || (!query && device == nullptr)) return MMSYSERR_INVALPARAM;
  if (device_id != WAVE_MAPPER && device_id != 0) return MMSYSERR_BADDEVICEID;
  const std::uint32_t callback_kind = flags & 0x00070000u;
  if (callback_kind != CALLBACK_NULL && callback_kind != CALLBACK_FUNCTION)
    return MMSYSERR_INVALFLAG;
  if (!playable(*format)) return WAVERR_BADFORMAT;
  if (!start_sdl_audio()) return MMSYSERR_NODRIVER;
  if (query) {
    stop_sdl_audio();
    return MMSYSERR_NOERROR;
  }

  auto* dev = new WaveOutDevice;
  dev->callback = callback_kind == CALLBACK_FUNCTION ? callback : nullptr;
  dev->instance = instance;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format->nSamplesPerSec);
  want.format = format->wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(format->nChannels);
  want.samples = period_samples(format->nSamplesPerSec);
  want.callback = pull_samples;
  want.userdata = dev;
  dev->id = open_sdl_device(want);
  if (dev->id == 0) {
    delete dev;
    stop_sdl_audio();
    return MMSYSERR_NODRIVER;
  }
  notify(dev, WOM_OPEN, 0);
  SDL_PauseAudioDevice(dev->id, 0);
  *device = dev;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, std::uint32_t size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (!valid_header(header, size) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, std::uint32_t size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (!valid_header(header, size)) return MMSYSERR_INVALPARAM;
  SDL_LockAudioDevice(device->id);
  MMRESULT result = MMSYSERR_NOERROR;
  if ((header->dwFlags & WHDR_PREPARED) == 0) {
    result = WAVERR_UNPREPARED;
  } else if ((header->dwFlags & WHDR_INQUEUE) != 0) {
    result = WAVERR_STILLPLAYING;
  } else {
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (header->dwBufferLength == 0) {
      finish(device, header);  // nothing to play
    } else {
      device->queue.push_back(header);
    }
  }
  SDL_UnlockAudioDevice(device->id);
  return result;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  SDL_LockAudioDevice(device->id);
  std::deque<WAVEHDR*> queued;
  queued.swap(device->queue);
  device->head_offset = 0;
  for (WAVEHDR* header : queued) finish(device, header);
  SDL_UnlockAudioDevice(device->id);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, std::uint32_t size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (!valid_header(header, size)) return MMSYSERR_INVALPARAM;
  SDL_LockAudioDevice(device->id);
  const bool queued = (header->dwFlags & WHDR_INQUEUE) != 0;
  if (!queued) header->dwFlags &= ~WHDR_PREPARED;
  SDL_UnlockAudioDevice(device->id);
  return queued ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  SDL_LockAudioDevice(device->id);
  const bool busy = !device->queue.empty();
  SDL_UnlockAudioDevice(device->id);
  if (busy) return WAVERR_STILLPLAYING;
  // Returns once the device thread has left the callback for good.
  SDL_CloseAudioDevice(device->id);
  notify(device, WOM_CLOSE, 0);
  delete device;
  stop_sdl_audio();
  return MMSYSERR_NOERROR;
}

}  // namespace kit::platform
