/*
 * Records the live stream into an AVI file through a table of platform functions. On the host's
 * side StartSaveFile and StopSaveFile only check the request, store the name and set flags. The
 * file work happens in the fetch thread's hooks: the first accepted frame of a kind opens the file
 * if needed, creates its stream and sets the format, and later frames are just written. A
 * requested close is carried out at the next tick by CloseRecording, which resets the state for
 * another recording and wakes WaitForClose.
 */
#include "control/recorder.h"

#include <cstring>

#include "core/error_codes.h"
#include "kernel/clocks.h"
#include "timer/waitable.h"
#include "waveout/wave_format.h"

namespace vistrel {

using namespace kit::platform;

namespace {

constexpr short kVariantTrue = -1;
constexpr std::uint32_t kMp4v = mmioFOURCC('M', 'P', '4', 'V');
constexpr std::uint32_t kVideoRate = 30;
constexpr std::uint32_t kAudioRate = 8000;
constexpr std::uint32_t kQualityDefault = 0xFFFFFFFFu;  // -1

// The 40-byte bitmap information header that describes the video stream.
#pragma pack(push, 2)
struct VideoFormat {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
#pragma pack(pop)
// biSize is filled with a literal 40 while set_format is given sizeof, so padding or a new field
// would make the two disagree.
static_assert(sizeof(VideoFormat) == 40);

bool performance_frequency(std::int64_t* counts_per_second) {
  *counts_per_second = kit::platform::PerformanceFrequency();
  // A frequency of zero counts as failure, since elapsed time is divided by it.
  return *counts_per_second > 0;
}

bool performance_counter(std::int64_t* count) {
  *count = kit::platform::PerformanceCounter();
  return true;
}

// Copies at most one byte less than the field holds; the terminator relies on the caller having
// zeroed info.
void set_name(AVISTREAMINFOA& info, const char* name) {
  std::strncpy(info.szName, name, sizeof info.szName - 1);
}

}  // namespace

const RecorderPlatform& system_recorder_platform() {
  // The entries are matched by position, so their order must follow the members of
  // RecorderPlatform.
  static constexpr RecorderPlatform table{AVIFileInit,           AVIFileExit,        AVIFileOpenA,
                                          AVIFileCreateStreamA,  AVIStreamSetFormat, AVIStreamWrite,
                                          AVIFileFlush,          AVIStreamRelease,   AVIFileRelease,
                                          performance_frequency, performance_counter};
  return table;
}

Recorder::Recorder(RecorderHost& host, const RecorderPlatform& platform)
    : host_(host), platform_(platform) {}

Recorder::~Recorder() {
  // The second test covers an open that failed after the library had been started.
  if (file_open() || library_started_) CloseRecording();
}

// ---------------------------------------------------------------- host side

// The first checks of both methods.
bool Recorder::connected_or_report() {
  if (!host_.HasServerHandle()) {
    host_.ReportError(kErrorCreateCaptureLib);
    return false;
  }
  if (!host_.IsSafeConnected()) {
    host_.ReportError(kErrorRecordingDisconnected);
    return false;
  }
  return true;
}

bool Recorder::StartSaveFile(const char* file_name, short video, short audio) {
  if (!connected_or_report()) return false;
  if (IsVideoRecording() || IsAudioRecording()) {
    host_.ReportError(kErrorSaveRunning);
    return false;
  }
  // Only -1 asks for a kind; a host that passes 1 for both gets kErrorInvalidParameter.
  const bool want_video = video == kVariantTrue;
  const bool want_audio = audio == kVariantTrue;
  if (!want_video && !want_audio) {
    host_.ReportError(kErrorInvalidParameter);
    return false;
  }
  // An empty name passes here; opening the file fails at the first frame.
  if (file_name == nullptr || std::strlen(file_name) > kMaxFileName) {
    host_.ReportError(kErrorInvalidParameter);
    return false;
  }
  // Looks at the connection again after the arguments, so a loss in between is still caught, with
  // a code of its own.
  if (!host_.HasServerHandle() || !host_.IsSafeConnected()) {
    host_.ReportError(kErrorDisconnected);
    return false;
  }
  {
    std::lock_guard lock(name_lock_);
    std::strncpy(file_name_, file_name, sizeof file_name_ - 1);
  }
  // Set last: the hooks test these flags first, so the name is in place before a frame can open
  // the file.
  set_flags(want_video, want_audio);
  return true;
}

bool Recorder::StopSaveFile() {
  if (!connected_or_report()) return false;
  // Only a request: the file may still be open when this returns, and WaitForClose is the call
  // that waits for it.
  request_close();
  set_flags(false, false);
  return true;
}

void Recorder::WaitForClose() {
  // A file still open after a stop is waited for too, so that Disconnect
  // leaves it finished rather than open until the next connection.
  if (!IsVideoRecording() && !IsAudioRecording() && !file_open()) return;
  // The tick that serves a close request runs on this same thread, so waiting here would hold up
  // the very close it waits for.
  if (hook_thread_.load() == std::this_thread::get_id() && file_open()) {
    // Every hook raises its errors last, so nothing of the step that failed
    // runs after the close.
    CloseRecording();
    return;
  }
  request_close();
  waiter_present_.store(1);
  // The shared copy keeps the event alive after CloseRecording has dropped the member's reference.
  std::shared_ptr<kit::platform::WaitableEvent> signal;
  {
    std::lock_guard lock(signal_lock_);
    signal = closed_signal_;
  }
  if (!signal) return;  // no file yet: the next fetch thread closes
  if (kit::platform::WaitForOne(*signal, static_cast<std::uint32_t>(close_wait_ms_))) {
    std::lock_guard lock(signal_lock_);
    // By now the fetch thread may have opened another recording with a new signal, which must
    // stay. After a timeout nothing is reset, and the close request remains.
    if (closed_signal_ == signal) closed_signal_.reset();
  }
}

// The two locks are taken one after the other, never together, so they need no fixed order; a
// reader may briefly see one flag changed and the other not.
void Recorder::set_flags(bool video, bool audio) {
  {
    std::lock_guard lock(video_lock_);
    video_recording_ = video;
  }
  std::lock_guard lock(audio_lock_);
  audio_recording_ = audio;
}

bool Recorder::IsVideoRecording() {
  std::lock_guard lock(video_lock_);
  return video_recording_ != 0;
}

bool Recorder::IsAudioRecording() {
  std::lock_guard lock(audio_lock_);
  return audio_recording_ != 0;
}

// ------------------------------------------------------------- fetch thread

void Recorder::OnFetchThreadStart() { connection_loss_seen_ = false; }

void Recorder::OnTick() {
  // Closing comes before the flush, so the test below sees the file gone and does not flush a
  // released handle.
  if (close_requested()) CloseRecording();
  // Keeps the sizes on disk current while frames are scarce.
  if (file_open()) platform_.flush(file_, false);
}

void Recorder::OnConnectionLost() {
  if (connection_loss_seen_) return;
  // Further reports of the same loss ask for nothing; OnFetchThreadStart arms this again for the
  // next connection.
  connection_loss_seen_ = true;
  request_close();
}

void Recorder::set_current_video_frame(const void* frame, int length, int width, int height) {
  // Only the pointer is kept, not the bytes, so the frame must stay valid until the write in the
  // same hook has finished.
  video_frame_ = frame;
  video_frame_length_ = length;
  picture_width_ = width;
  picture_height_ = height;
}

void Recorder::OnVideoFrame(const void* frame, int length, bool key, int width, int height) {
  HookScope scope(*this);
  if (!IsVideoRecording()) return;
  // Every recording's video starts at a key frame: predicted frames before
  // the first one would decode as garbage from a reference the file lacks.
  if (first_video_frame_ && !key) return;
  set_current_video_frame(frame, length, width, height);
  if (video_setup_pending_) {
    // The pending flag is cleared only after the whole setup succeeded. After a failure
    // first_video_frame_ is still set too, so the next attempt waits for another key frame.
    if (!set_up(true, 0)) return;
    video_setup_pending_ = 0;
  }
  if (!WriteRecordingFrame(key, true, nullptr, 0)) host_.ReportError(kErrorWriteStream);
}

void Recorder::OnAudioFrame(const void* pcm, int pcm_length, int encoded_length, int sample_rate,
                            bool key) {
  HookScope scope(*this);
  if (!IsAudioRecording()) return;
  encoded_audio_length_ = encoded_length;
  if (audio_setup_pending_) {
    if (!set_up(false, sample_rate)) return;
    audio_setup_pending_ = 0;
  }
  if (!WriteRecordingFrame(key, false, pcm, pcm_length)) host_.ReportError(kErrorWriteStream);
}

// Opens the file if needed and adds the kind's stream with its format; the
// first failing step raises its code.
bool Recorder::set_up(bool video, int sample_rate) {
  // The order is fixed, as a stream needs the file and a format needs its stream. When both kinds
  // are recorded, the second one finds the file already open.
  if (!OpenRecording()) {
    host_.ReportError(kErrorAviInitialize);
    return false;
  }
  if (!CreateRecordingStream(video)) {
    host_.ReportError(kErrorAviCreateStream);
    return false;
  }
  if (!(video ? SetVideoStreamFormat() : SetAudioStreamFormat(sample_rate))) {
    host_.ReportError(kErrorAviStreamFormat);
    return false;
  }
  return true;
}

bool Recorder::OpenRecording() {
  if (file_open()) return true;
  // Manual reset keeps the event set, so a waiter that took its copy before the close but waits
  // only after it still gets through.
  auto signal = std::make_shared<kit::platform::WaitableEvent>(/*manual_reset=*/true);
  {
    std::lock_guard lock(signal_lock_);
    closed_signal_ = signal;
  }
  platform_.file_init();
  library_started_ = true;
  // Copied out so that the name lock is not held during the slow file open.
  char name[sizeof file_name_];
  {
    std::lock_guard lock(name_lock_);
    std::memcpy(name, file_name_, sizeof name);
  }
  if (platform_.file_open(&file_, name, OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) {
    file_ = nullptr;
    // Without a file there is no close to wait for, so the signal is withdrawn and a later
    // WaitForClose returns at once.
    std::lock_guard lock(signal_lock_);
    closed_signal_.reset();
    return fail();
  }
  file_open_.store(1);
  return true;
}

bool Recorder::CreateRecordingStream(bool video) {
  if (video ? video_stream_created_ : audio_stream_created_) return true;
  AVISTREAMINFOA info{};
  // Rate over scale gives the speed: 30 / 1 is 30 frames a second, and 1000 / 30 rounded down is
  // the 33 ms of the frame grid.
  info.dwScale = 1;
  info.dwQuality = kQualityDefault;
  if (video) {
    info.fccType = streamtypeVIDEO;
    info.fccHandler = kMp4v;
    info.dwRate = kVideoRate;
    info.dwSuggestedBufferSize = static_cast<std::uint32_t>(picture_width_ * picture_height_ * 3);
    info.rcFrame = {0, 0, picture_width_, picture_height_};
    set_name(info, "Video");
  } else {
    info.fccType = streamtypeAUDIO;
    info.dwRate = kAudioRate;
    info.dwSuggestedBufferSize = static_cast<std::uint32_t>(encoded_audio_length_);
    info.dwSampleSize = 1;
    set_name(info, "Audio");
  }
  PAVISTREAM& stream = video ? video_stream_ : audio_stream_;
  if (file_ == nullptr || platform_.create_stream(file_, &stream, &info) != AVIERR_OK) {
    stream = nullptr;
    return fail();
  }
  (video ? video_stream_created_ : audio_stream_created_) = 1;
  return true;
}

bool Recorder::SetVideoStreamFormat() {
  if (!video_format_pending_) return true;
  video_format_pending_ = 0;
  // Three bytes a pixel at 24 bits: 768 x 576 gives 1327104.
  const auto image_size = static_cast<std::uint32_t>(picture_width_ * picture_height_ * 3);
  VideoFormat format{40, picture_width_, picture_height_, 1, 24, kMp4v, image_size, 0, 0, 0, 0};
  if (video_stream_ == nullptr || platform_.set_format(video_stream_, video_frames_written_,
                                                       &format, sizeof format) != AVIERR_OK)
    return fail();
  return true;
}

bool Recorder::SetAudioStreamFormat(int sample_rate) {
  WAVEFORMATEX format = pcm_wave_format(1, sample_rate, 16);
  if (audio_stream_ == nullptr || platform_.set_format(audio_stream_, audio_blocks_written_,
                                                       &format, sizeof format) != AVIERR_OK)
    return fail();
  return true;
}

bool Recorder::WriteRecordingFrame(bool key, bool video, const void* data, int length) {
  if (!video) {
    if (audio_stream_ == nullptr ||
        platform_.write(audio_stream_, audio_blocks_written_, 1, data, length, AVIIF_KEYFRAME,
                        nullptr, nullptr) != AVIERR_OK)
      return fail();
    // Advances only after a successful write, so the position of a failed block is used again by
    // the next.
    ++audio_blocks_written_;
    return true;
  }

  // Frames go on a 33 ms grid from the first recorded frame, one position
  // each, never out of order.
  if (first_video_frame_ && !platform_.query_frequency(&counter_frequency_)) return fail();
  if (!platform_.query_counter(&current_count_)) return fail();
  if (first_video_frame_) start_count_ = current_count_;
  // The first frame has equal counts and takes the zero branch; a later frame whose count is not
  // past the start fails instead of getting a made-up time.
  if (current_count_ > start_count_ && counter_frequency_ > 0) {
    // Multiplying first keeps the milliseconds: at 10000000 counts a second, 1100000 counts give
    // 110, while dividing first would give 0.
    elapsed_ms_ = (current_count_ - start_count_) * 1000 / counter_frequency_;
  } else if (first_video_frame_) {
    elapsed_ms_ = 0;
  } else {
    return fail();
  }
  // Frames at 0, 40, 50 and 110 ms fall on 0, 1, 1 and 3; the third is moved to 2 below because 1
  // is taken. From 2^31 ms on the cast turns negative, and positions then simply count up by one.
  frame_position_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(elapsed_ms_)) /
                    static_cast<std::int32_t>(kFramePeriodMs);
  if (first_video_frame_) {
    frame_position_ = 0;
  } else if (frame_position_ <= previous_frame_position_) {
    frame_position_ = previous_frame_position_ + 1;
  }
  if (video_stream_ == nullptr ||
      platform_.write(video_stream_, frame_position_, 1, video_frame_, video_frame_length_,
                      key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) != AVIERR_OK)
    return fail();
  // State moves on only after a successful write. If the first write fails, the next attempt again
  // needs a key frame and restarts the clock at position 0.
  ++video_frames_written_;
  first_video_frame_ = 0;
  previous_frame_position_ = frame_position_;
  return true;
}

void Recorder::CloseRecording() {
  // Streams go before their file and the file before the library, since each depends on the next.
  if (video_stream_) platform_.stream_release(video_stream_);
  if (audio_stream_) platform_.stream_release(audio_stream_);
  if (file_) platform_.file_release(file_);
  video_stream_ = audio_stream_ = nullptr;
  file_ = nullptr;
  if (library_started_) platform_.file_exit();
  library_started_ = false;

  video_frames_written_ = 0;
  audio_blocks_written_ = 0;
  // Clears the flags after a lost connection as well, so the hooks ignore frames until the next
  // StartSaveFile.
  set_flags(false, false);
  close_requested_.store(0);
  file_open_.store(0);
  video_stream_created_ = audio_stream_created_ = 0;
  first_video_frame_ = 1;
  counter_frequency_ = start_count_ = current_count_ = elapsed_ms_ = 0;
  frame_position_ = previous_frame_position_ = 0;
  // Set again so that the next recording creates and describes its streams afresh.
  video_setup_pending_ = audio_setup_pending_ = video_format_pending_ = 1;

  // A waiting Disconnect holds its own reference to the signal.
  std::shared_ptr<kit::platform::WaitableEvent> signal;
  {
    std::lock_guard lock(signal_lock_);
    signal.swap(closed_signal_);
  }
  waiter_present_.store(0);
  // Signalled last, when the file is released and the state reset, so a woken waiter finds
  // everything finished. The pointer is null when no file had been opened.
  if (signal) signal->Set();
}

}  // namespace vistrel
