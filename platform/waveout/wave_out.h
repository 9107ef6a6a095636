#pragma once
// Wave output on the default audio device, in the shape of the classic
// waveOut interface: open (or query) a PCM format, prepare buffer headers,
// queue them, and learn through a callback when the device has played each
// one. Built on SDL2 audio; SDL_AUDIODRIVER picks the back end (tests use
// "disk", which consumes at real-time pace and writes what it plays to
// SDL_DISKAUDIOFILE).
//
// A buffer counts as done when the device has consumed its last byte. The
// callback runs on the device's own thread, with the device locked: it must
// not call back into these functions, only note the completion.
#include <cstdint>

#include "waveout/wave_format.h"

namespace kit::platform {

using MMRESULT = std::uint32_t;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Device id of the default output device.
inline constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFFu;

// Open flags.
inline constexpr std::uint32_t WAVE_FORMAT_QUERY = 0x00000001u;
inline constexpr std::uint32_t CALLBACK_NULL = 0x00000000u;
inline constexpr std::uint32_t CALLBACK_FUNCTION = 0x00030000u;

// Callback messages.
inline constexpr std::uint32_t WOM_OPEN = 0x3BB;
inline constexpr std::uint32_t WOM_CLOSE = 0x3BC;
inline constexpr std::uint32_t WOM_DONE = 0x3BD;

// Buffer header flags.
inline constexpr std::uint32_t WHDR_DONE = 0x00000001u;
inline constexpr std::uint32_t WHDR_PREPARED = 0x00000002u;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x00000010u;

// One buffer handed to the device. The caller owns the header and the data;
// the device owns both from waveOutWrite until the buffer is done.
struct WAVEHDR {
  char* lpData;
  std::uint32_t dwBufferLength;  // bytes to play
  std::uint32_t dwBytesRecorded;
  std::uintptr_t dwUser;
  std::uint32_t dwFlags;  // WHDR_*; written by the device while queued
  std::uint32_t dwLoops;
  WAVEHDR* lpNext;
  std::uintptr_t reserved;
};

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

// Completion callback: (device, message, instance, param1, param2). For
// WOM_DONE, param1 is the address of the finished WAVEHDR.
using WaveOutProc = void (*)(HWAVEOUT device, std::uint32_t message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t param2);

// Opens the default device (WAVE_MAPPER) for the PCM format. With
// WAVE_FORMAT_QUERY only checks that the format can be played and opens
// nothing (device may then be null). With CALLBACK_FUNCTION the callback gets
// WOM_OPEN, one WOM_DONE per finished buffer, and WOM_CLOSE.
MMRESULT waveOutOpen(HWAVEOUT* device, std::uint32_t device_id, const WAVEFORMATEX* format,
                     WaveOutProc callback, std::uintptr_t instance, std::uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, std::uint32_t header_size);
// Queues a prepared buffer behind those already queued.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, std::uint32_t header_size);
// Stops playback at once and returns every queued buffer through the callback
// (WOM_DONE) before it returns.
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, std::uint32_t header_size);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);

}  // namespace kit::platform
