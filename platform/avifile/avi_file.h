#pragma once
// Writing AVI files, in the shape of the classic AVIFile interface: open a
// file for writing, create streams, set each stream's format, write samples
// at positions, release. The file is AVI 1.0 (RIFF "AVI "): "hdrl" with the
// main header and one "strl" per stream in creation order, "movi" with the
// chunks ("00dc" for video, "01wb" for audio, numbered by stream), "idx1".
//
// Crash safety: AVI keeps its index at the end, so a file whose writer dies
// has none. The writer keeps the RIFF and "movi" sizes and every header count
// on disk current at least once a second (and at every new stream or
// format), always after the data they cover, so a file cut off by a crash
// opens and plays up to its last second.
//
// Video positions that receive no sample are filled with empty chunks so that
// players keep the timing. Streams with a fixed sample size (audio) take each
// block at the end of the stream, whatever position it is given.
//
// A file and its streams belong to one thread at a time.
#include <cstdint>

namespace kit::platform {

using AviResult = std::int32_t;
inline constexpr AviResult AVIERR_OK = 0;
inline constexpr AviResult AVIERR_UNSUPPORTED = static_cast<AviResult>(0x80044065u);
inline constexpr AviResult AVIERR_BADFORMAT = static_cast<AviResult>(0x80044066u);
inline constexpr AviResult AVIERR_MEMORY = static_cast<AviResult>(0x80044067u);
inline constexpr AviResult AVIERR_BADFLAGS = static_cast<AviResult>(0x80044069u);
inline constexpr AviResult AVIERR_BADPARAM = static_cast<AviResult>(0x8004406Au);
inline constexpr AviResult AVIERR_BADHANDLE = static_cast<AviResult>(0x8004406Cu);
inline constexpr AviResult AVIERR_FILEWRITE = static_cast<AviResult>(0x8004406Eu);
inline constexpr AviResult AVIERR_FILEOPEN = static_cast<AviResult>(0x8004406Fu);

constexpr std::uint32_t mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b) << 8 |
         static_cast<std::uint8_t>(c) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}
inline constexpr std::uint32_t streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
inline constexpr std::uint32_t streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

// Open modes.
inline constexpr std::uint32_t OF_WRITE = 0x0001;
inline constexpr std::uint32_t OF_CREATE = 0x1000;

// Sample flags.
inline constexpr std::uint32_t AVIIF_KEYFRAME = 0x00000010u;

struct AviRect {
  std::int32_t left, top, right, bottom;
};

// What a new stream is; the writer keeps dwLength itself.
struct AVISTREAMINFOA {
  std::uint32_t fccType;
  std::uint32_t fccHandler;
  std::uint32_t dwFlags;
  std::uint32_t dwCaps;
  std::uint16_t wPriority;
  std::uint16_t wLanguage;
  std::uint32_t dwScale;
  std::uint32_t dwRate;  // dwRate / dwScale = samples per second
  std::uint32_t dwStart;
  std::uint32_t dwLength;
  std::uint32_t dwInitialFrames;
  std::uint32_t dwSuggestedBufferSize;
  std::uint32_t dwQuality;
  std::uint32_t dwSampleSize;  // 0: one chunk per sample (video)
  AviRect rcFrame;
  std::uint32_t dwEditCount;
  std::uint32_t dwFormatChangeCount;
  char szName[64];
};

struct AviFile;
struct AviStream;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;

// Start and end a user of the library (counted).
void AVIFileInit();
void AVIFileExit();

// Opens a file for writing (mode must hold OF_WRITE; OF_CREATE creates or
// truncates it). handler must be null: there is one writer.
AviResult AVIFileOpenA(PAVIFILE* file, const char* path, std::uint32_t mode, const void* handler);
// Adds a stream behind those already there.
AviResult AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);
// Sets the stream's format (a BITMAPINFOHEADER for video, a WAVEFORMATEX for
// audio); position is where it takes effect and must be the stream's start.
AviResult AVIStreamSetFormat(PAVISTREAM stream, std::int32_t position, const void* format,
                             std::int32_t format_size);
// Writes samples at start (-1: at the end). For a stream without a fixed
// sample size, one chunk is one sample and start may not lie before the end;
// positions skipped over get empty chunks.
AviResult AVIStreamWrite(PAVISTREAM stream, std::int32_t start, std::int32_t samples,
                         const void* data, std::int32_t size, std::uint32_t flags,
                         std::int32_t* samples_written, std::int32_t* bytes_written);
// Writes what is buffered and the current sizes and counts when the last
// such update is a second old (or at once when force is set). Writes do this
// themselves; a caller that writes nothing for a while calls it to keep the
// file on disk current.
AviResult AVIFileFlush(PAVIFILE file, bool force);
// Reference counts. The file is finished (index written, headers final) and
// closed when the file and all its streams are released.
std::uint32_t AVIStreamRelease(PAVISTREAM stream);
std::uint32_t AVIFileRelease(PAVIFILE file);

}  // namespace kit::platform
