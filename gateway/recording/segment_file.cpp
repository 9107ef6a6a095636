/*
 * Writes a recording segment as an AVI file with a video stream and, if the format has sound, a
 * mono 16-bit PCM stream; it can also read a file's length and size back. Open comes first, then a
 * key frame. Write places each picture by its arrival time on a grid of kGridRate slots a second,
 * so uneven arrival keeps its timing, while sound is appended block after block. Close finishes
 * the file, after which Open can start another.
 */
#include "recording/segment_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "avifile/avi_writer.h"
#include "waveout/wave_format.h"

namespace kit::gateway::recording {
namespace {

constexpr std::uint32_t kCompression = kit::platform::mmioFOURCC('M', 'P', '4', 'V');

// Low byte first, as AVI headers need, whatever the byte order of the machine.
void PutU16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* at, std::uint32_t v) {
  PutU16(at, v & 0xFFFF);
  PutU16(at + 2, v >> 16);
}
// The top byte is widened before its shift, as 0x80 << 24 would not fit a signed int.
std::uint32_t GetU32(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

SegmentFile::SegmentFile() = default;

// A failure to finish is lost here; call Close first to learn of it.
SegmentFile::~SegmentFile() {
  std::string ignored;
  Close(ignored);
}

bool SegmentFile::Open(const std::string& path, const MediaFormat& format, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) {
    error = "cannot create the folder of " + path + ": " + ec.message();
    return false;
  }
  kit::platform::AviResult result = kit::platform::AVIERR_OK;
  // Cleared so that the message cannot show a leftover from an earlier call.
  errno = 0;
  writer_ = kit::platform::AviWriter::create(path.c_str(), &result);
  if (!writer_) {
    error = SystemError(("cannot create " + path).c_str());
    return false;
  }
  kit::platform::AVISTREAMINFOA info{};
  info.fccType = kit::platform::streamtypeVIDEO;
  info.fccHandler = kCompression;
  // Rate over scale gives the grid's slots per second, not the camera's own frame rate.
  info.dwScale = 1;
  info.dwRate = kGridRate;
  info.dwSuggestedBufferSize = static_cast<std::uint32_t>(format.width * format.height * 3);
  info.dwQuality = 0xFFFFFFFFu;
  info.rcFrame = {0, 0, format.width, format.height};
  std::strncpy(info.szName, "Video", sizeof info.szName - 1);

  // A BITMAPINFOHEADER filled field by field: its size, width, height, planes, bits per pixel,
  // compression and image size; the rest stays zero.
  std::uint8_t bitmap[40] = {};
  PutU32(bitmap, 40);
  PutU32(bitmap + 4, static_cast<std::uint32_t>(format.width));
  PutU32(bitmap + 8, static_cast<std::uint32_t>(format.height));
  PutU16(bitmap + 12, 1);
  PutU16(bitmap + 14, 24);
  PutU32(bitmap + 16, kCompression);
  PutU32(bitmap + 20, static_cast<std::uint32_t>(format.width * format.height * 3));
  if (writer_->add_stream(info, &stream_) != kit::platform::AVIERR_OK ||
      writer_->set_format(stream_, 0, bitmap, sizeof bitmap) != kit::platform::AVIERR_OK) {
    error = SystemError(("cannot write the headers of " + path).c_str());
    writer_.reset();
    return false;
  }
  audio_stream_ = -1;
  audio_samples_ = 0;
  if (format.audio) {
    kit::platform::AVISTREAMINFOA sound{};
    sound.fccType = kit::platform::streamtypeAUDIO;
    sound.dwScale = 1;
    sound.dwRate = kAudioRate;
    sound.dwSampleSize = 2;
    sound.dwQuality = 0xFFFFFFFFu;
    sound.dwSuggestedBufferSize = kAudioRate * 2;
    std::strncpy(sound.szName, "Audio", sizeof sound.szName - 1);
    const kit::platform::WAVEFORMATEX wave = kit::platform::pcm_wave_format(1, kAudioRate, 16);
    if (writer_->add_stream(sound, &audio_stream_) != kit::platform::AVIERR_OK ||
        writer_->set_format(audio_stream_, 0, &wave, sizeof wave) != kit::platform::AVIERR_OK) {
      error = SystemError(("cannot write the headers of " + path).c_str());
      writer_.reset();
      return false;
    }
  }
  path_ = path;
  frames_ = 0;
  // No picture yet: Write then insists on a key frame, and that one lands in slot 0.
  position_ = -1;
  return true;
}

bool SegmentFile::Write(const MediaFrame& frame, std::string& error) {
  if (!writer_) {
    error = "no segment open";
    return false;
  }
  if (frame.audio) {
    if (audio_stream_ < 0 || position_ < 0) return true;
    std::int64_t samples = static_cast<std::int64_t>(frame.data->size() / 2);
    std::int64_t skip = 0;
    if (audio_samples_ == 0) {
      // A block arrives when its last sample was taken: the sound from
      // before the segment's first picture is left out, so the two start together.
      const std::int64_t start_us = frame.receive_us - samples * 1'000'000 / kAudioRate;
      // Were kAudioRate 8000, a block of 800 samples received at 1,050,000 us began at 950,000;
      // with the first picture at 1,000,000 its first 400 samples are skipped.
      if (start_us < first_us_)
        skip = std::min(samples, (first_us_ - start_us) * kAudioRate / 1'000'000);
    }
    samples -= skip;
    // A block wholly before the first picture counts as handled; audio_samples_ stays 0, so the
    // next one is checked too.
    if (samples <= 0) return true;
    errno = 0;
    if (writer_->write(audio_stream_, -1, static_cast<std::int32_t>(samples),
                       frame.data->data() + skip * 2, static_cast<std::int32_t>(samples * 2), 0,
                       nullptr, nullptr) != kit::platform::AVIERR_OK) {
      error = errno ? SystemError(("cannot write " + path_).c_str())
                    : "cannot write " + path_ + ": segment too large";
      return false;
    }
    audio_samples_ += samples;
    return true;
  }
  if (position_ < 0) {
    if (!frame.key) {
      error = "a segment starts at a key frame";
      return false;
    }
    first_us_ = frame.receive_us;
  }
  const std::int64_t elapsed_ms = (frame.receive_us - first_us_) / 1000;
  auto position = static_cast<std::int32_t>(elapsed_ms * kGridRate / 1000);
  // Were the grid 100 slots a second, 1,234 ms would give slot 123. Another picture for that slot,
  // or one after the clock went back, takes the next free slot, so positions keep rising.
  if (position <= position_) position = position_ + 1;

  // A key frame carries the configuration headers already: the camera's
  // block goes in as it is.
  const Bytes* bytes = frame.data.get();
  errno = 0;
  const kit::platform::AviResult result =
      writer_->write(stream_, position, 1, bytes->data(), static_cast<std::int32_t>(bytes->size()),
                     frame.key ? kit::platform::AVIIF_KEYFRAME : 0, nullptr, nullptr);
  if (result != kit::platform::AVIERR_OK) {
    // An untouched errno means the writer refused without a system error, which is reported as the
    // file being too large.
    error = errno ? SystemError(("cannot write " + path_).c_str())
                  : "cannot write " + path_ + ": segment too large";
    return false;
  }
  position_ = position;
  ++frames_;
  return true;
}

bool SegmentFile::Close(std::string& error) {
  if (!writer_) return true;
  errno = 0;
  const kit::platform::AviResult result = writer_->finish();
  // Dropped even if finishing failed, so a second Close does nothing and returns true.
  writer_.reset();
  if (result != kit::platform::AVIERR_OK) {
    error = SystemError(("cannot finish " + path_).c_str());
    return false;
  }
  return true;
}

// The last slot counts in full: at 100 slots a second, position 249 gives 2,500 ms. Before any
// picture, position -1 gives zero.
std::chrono::milliseconds SegmentFile::duration() const {
  return std::chrono::milliseconds((std::int64_t{position_} + 1) * 1000 / kGridRate);
}

// Relies on a fixed layout with avih as the first chunk of the header list; a file shorter than 56
// bytes or laid out otherwise returns false.
bool ReadSegmentFacts(const std::string& path, SegmentFacts& facts) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t head[56] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  using kit::platform::mmioFOURCC;
  if (GetU32(head) != mmioFOURCC('R', 'I', 'F', 'F') ||
      GetU32(head + 8) != mmioFOURCC('A', 'V', 'I', ' ') ||
      GetU32(head + 24) != mmioFOURCC('a', 'v', 'i', 'h')) {
    return false;
  }
  const std::uint32_t us_per_frame = GetU32(head + 32);
  const std::uint32_t total_frames = GetU32(head + 48);
  // Multiplied in 64 bits before dividing: 250 frames of 10,000 us give 2,500 ms.
  facts.duration = std::chrono::milliseconds(std::int64_t{us_per_frame} * total_frames / 1000);
  std::error_code ec;
  facts.bytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
  return !ec;
}

}  // namespace kit::gateway::recording
