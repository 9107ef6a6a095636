// The AVI writer on its own: what ffprobe and ffmpeg find in its files, the
// state on disk while a file is still being written, and its refusals.
#include "avifile/avi_file.h"
#include "avifile/avi_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "waveout/wave_format.h"

namespace {

using namespace kit::platform;
using media_test::probe_packets;
using media_test::probe_streams;

// The clips, the stream header and the format header share this size, and ffprobe must report it
// back.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// Laid out like the Windows BITMAPINFOHEADER and passed as raw bytes: 12 + 4 + 24 = 40 bytes
// without padding, the value put in its size field. Changing a field's type or order breaks the
// format.
struct BitmapHeader {
  std::uint32_t size, width, height;
  std::uint16_t planes, bits;
  std::uint32_t compression, image_size, xres, yres, used, important;
};

// Rate over scale gives 30 positions a second. The sample size stays 0 from the initialiser, which
// in AVI marks chunks of varying size, one frame each.
AVISTREAMINFOA video_info() {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = mmioFOURCC('M', 'P', '4', 'V');
  info.dwScale = 1;
  info.dwRate = 30;
  info.dwQuality = 0xFFFFFFFFu;
  // One uncompressed 24-bit frame, 176 * 144 * 3 = 76032 bytes.
  info.dwSuggestedBufferSize = kWidth * kHeight * 3;
  info.rcFrame = {0, 0, kWidth, kHeight};
  std::strcpy(info.szName, "Video");
  return info;
}

AVISTREAMINFOA audio_info() {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeAUDIO;
  info.dwScale = 1;
  info.dwRate = 8000;
  info.dwQuality = 0xFFFFFFFFu;
  // One byte here, while the 16-bit mono format set later has two bytes a sample. The position
  // checks count by the format: 640 bytes advance the time by 320.
  info.dwSampleSize = 1;
  info.dwSuggestedBufferSize = 160;
  std::strcpy(info.szName, "Audio");
  return info;
}

// One open file with helpers to add the two kinds of stream.
class AviFileTest : public testing::Test {
 protected:
  void SetUp() override {
    AVIFileInit();
    // A failed assertion here skips the test body, but TearDown still runs, so finish() has to
    // cope with null handles.
    ASSERT_EQ(AVIFileOpenA(&file_, path_.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  }
  void TearDown() override {
    finish();
    AVIFileExit();
  }
  // Lets go of the streams and then the file, which completes it on disk; tests call this before
  // probing. The handles are cleared so that the second call, from TearDown, releases nothing
  // twice.
  void finish() {
    if (video_) AVIStreamRelease(video_);
    if (audio_) AVIStreamRelease(audio_);
    if (file_) AVIFileRelease(file_);
    video_ = audio_ = nullptr;
    file_ = nullptr;
  }
  // The format has to be set before the first write. Its compression field repeats the handler
  // code from the stream header, which ffprobe later shows as the tag MP4V. An assertion that
  // fails in a helper leaves only the helper, not the test.
  void add_video() {
    AVISTREAMINFOA info = video_info();
    ASSERT_EQ(AVIFileCreateStreamA(file_, &video_, &info), AVIERR_OK);
    BitmapHeader format{40, kWidth, kHeight, 1, 24, info.fccHandler, kWidth * kHeight * 3,
                        0,  0,      0,       0};
    ASSERT_EQ(AVIStreamSetFormat(video_, 0, &format, sizeof format), AVIERR_OK);
  }
  void add_audio() {
    AVISTREAMINFOA info = audio_info();
    ASSERT_EQ(AVIFileCreateStreamA(file_, &audio_, &info), AVIERR_OK);
    WAVEFORMATEX format = pcm_wave_format(1, 8000, 16);
    ASSERT_EQ(AVIStreamSetFormat(audio_, 0, &format, sizeof format), AVIERR_OK);
  }
  void write_video(int position, const media_test::VideoFrame& frame) {
    ASSERT_EQ(AVIStreamWrite(video_, position, 1, frame.bytes.data(),
                             static_cast<int>(frame.bytes.size()), frame.key ? AVIIF_KEYFRAME : 0,
                             nullptr, nullptr),
              AVIERR_OK);
  }
  // The block number serves both to pick the PCM and as the write position, so callers must pass
  // rising numbers.
  void write_audio(int block, int bytes) {
    const auto pcm = media_test::pcm_block(block, bytes);
    ASSERT_EQ(AVIStreamWrite(audio_, block, 1, pcm.data(), bytes, AVIIF_KEYFRAME, nullptr, nullptr),
              AVIERR_OK);
  }

  std::string path_ = "out.avi";
  PAVIFILE file_ = nullptr;
  PAVISTREAM video_ = nullptr;
  PAVISTREAM audio_ = nullptr;
};

TEST_F(AviFileTest, VideoAndAudioStreamsAsPlayersSeeThem) {
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 20, 10);
  add_video();
  add_audio();
  // Positions with gaps: 0..4, then 7, 8, ...
  std::vector<int> positions;
  // Frames 0 to 4 keep their index and later ones move up by two: frame 5 goes to position 7 and
  // frame 19 to 21, leaving 5 and 6 empty.
  for (int i = 0; i < static_cast<int>(clip.size()); ++i) positions.push_back(i < 5 ? i : i + 2);
  for (std::size_t i = 0; i < clip.size(); ++i) {
    write_video(positions[i], clip[i]);
    write_audio(static_cast<int>(i), 640);
  }
  finish();

  const auto streams = probe_streams(path_);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].at("codec_type"), "video");
  EXPECT_EQ(streams[0].at("codec_name"), "mpeg4");
  EXPECT_EQ(streams[0].at("codec_tag_string"), "MP4V");
  EXPECT_EQ(streams[0].at("width"), std::to_string(kWidth));
  EXPECT_EQ(streams[0].at("height"), std::to_string(kHeight));
  // The stream length counts the empty positions too: the last one is 21, so 22, although only 20
  // packets are found below.
  EXPECT_EQ(streams[0].at("nb_frames"), std::to_string(positions.back() + 1));
  EXPECT_EQ(streams[1].at("codec_type"), "audio");
  EXPECT_EQ(streams[1].at("codec_name"), "pcm_s16le");
  EXPECT_EQ(streams[1].at("channels"), "1");
  EXPECT_EQ(streams[1].at("sample_rate"), "8000");

  // Every frame at its position, key flags kept; empty positions carry no
  // packet.
  const auto video = probe_packets(path_, 0);
  ASSERT_EQ(video.size(), clip.size());
  for (std::size_t i = 0; i < clip.size(); ++i) {
    EXPECT_EQ(video[i].position, positions[i]) << i;
    EXPECT_EQ(video[i].size, static_cast<int>(clip[i].bytes.size())) << i;
    EXPECT_EQ(video[i].key, clip[i].key) << i;
  }
  // Audio time runs by the PCM written: 320 samples a block.
  const auto audio = probe_packets(path_, 1);
  ASSERT_EQ(audio.size(), clip.size());
  for (std::size_t i = 0; i < audio.size(); ++i)
    EXPECT_EQ(audio[i].position, static_cast<long long>(i) * 320) << i;
  // 20 blocks of 320 samples make 6400: the length is in samples, not in blocks or bytes.
  EXPECT_EQ(streams[1].at("nb_frames"), std::to_string(clip.size() * 320));

  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly(path_, &errors)) << errors;
}

TEST_F(AviFileTest, StreamAddedAfterDataKeepsCreationOrder) {
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 10, 10);
  add_audio();
  for (int i = 0; i < 5; ++i) write_audio(i, 320);
  // Five audio blocks are already written, so the file must take in another stream's description
  // without harming the data before it.
  add_video();
  for (std::size_t i = 0; i < clip.size(); ++i) write_video(static_cast<int>(i), clip[i]);
  finish();

  const auto streams = probe_streams(path_);
  ASSERT_EQ(streams.size(), 2u);
  // Streams are numbered in the order they were created, so audio is 0 here and the video packets
  // are looked up under 1.
  EXPECT_EQ(streams[0].at("codec_type"), "audio");
  EXPECT_EQ(streams[1].at("codec_type"), "video");
  EXPECT_EQ(probe_packets(path_, 1).size(), clip.size());
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly(path_, &errors)) << errors;
}

// What a crash leaves: the file as it is on disk before the writer finishes.
TEST_F(AviFileTest, FileOnDiskPlaysBeforeItIsFinished) {
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 20, 10);
  add_video();
  add_audio();
  for (std::size_t i = 0; i < 10; ++i) {
    write_video(static_cast<int>(i), clip[i]);
    write_audio(static_cast<int>(i), 640);
  }
  // The flush marks the state the copy must show: ten frames and ten audio blocks. It has to come
  // before the next writes.
  ASSERT_EQ(AVIFileFlush(file_, true), AVIERR_OK);
  for (std::size_t i = 10; i < 20; ++i)
    write_video(static_cast<int>(i), clip[i]);  // not yet on disk
  // The copy is probed while the real file stays open; TearDown finishes that one later.
  std::filesystem::copy_file(path_, "cut.avi");

  const auto streams = probe_streams("cut.avi");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].at("codec_tag_string"), "MP4V");
  // The frame count in the header must agree with the flushed data, not with the 20 frames
  // accepted so far.
  EXPECT_EQ(streams[0].at("nb_frames"), "10");
  EXPECT_EQ(probe_packets("cut.avi", 0).size(), 10u);
  EXPECT_EQ(probe_packets("cut.avi", 1).size(), 10u);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("cut.avi", &errors)) << errors;
}

TEST_F(AviFileTest, RefusesWritesThatWouldBreakTheStream) {
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 3, 10);
  add_video();
  // Starting at 5 leaves positions 0 to 4 empty and makes 6 the lowest position still allowed.
  write_video(5, clip[0]);
  const auto& bytes = clip[1].bytes;
  const int size = static_cast<int>(bytes.size());
  // Positions must rise strictly: the one just used and an earlier one are both refused. A
  // negative size and an unsupported flag fail even at the free position 6.
  EXPECT_EQ(AVIStreamWrite(video_, 5, 1, bytes.data(), size, 0, nullptr, nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(AVIStreamWrite(video_, 3, 1, bytes.data(), size, 0, nullptr, nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(AVIStreamWrite(video_, 6, 1, bytes.data(), -1, 0, nullptr, nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(AVIStreamWrite(video_, 6, 1, bytes.data(), size, 0x80, nullptr, nullptr),
            AVIERR_BADFLAGS);
  std::int32_t samples = 0, written = 0;
  // Position -1 means the next free one. It has to come out as 6, which shows that the four
  // refused writes didn't move the stream on.
  EXPECT_EQ(AVIStreamWrite(video_, -1, 1, bytes.data(), size, 0, &samples, &written), AVIERR_OK);
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(written, size);
  finish();
  const auto video = probe_packets(path_, 0);
  // Only the writes at 5 and 6 left packets; the refused ones added nothing to the file.
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[1].position, 6);
}

TEST(AviFileOpen, FailsWhereNoFileCanBeWritten) {
  // The first two paths can't be opened at all. /dev/full on Linux opens but fails each write for
  // lack of space, hence the different code. Mode 0 asks for reading, which is refused as
  // unsupported.
  struct Case {
    const char* path;
    std::uint32_t mode;
    AviResult expected;
  } cases[] = {
      {"", OF_WRITE | OF_CREATE, AVIERR_FILEOPEN},
      {"no/such/dir/x.avi", OF_WRITE | OF_CREATE, AVIERR_FILEOPEN},
      {"/dev/full", OF_WRITE | OF_CREATE, AVIERR_FILEWRITE},
      {"read.avi", 0, AVIERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy, so the check below proves that a failed open clears the handle.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, c.path, c.mode, nullptr), c.expected) << c.path;
    EXPECT_EQ(file, nullptr) << c.path;
  }
}

TEST(AviFileOpen, FileOutlivesItsReleaseUntilTheLastStreamGoes) {
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, "order.avi", OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  AVISTREAMINFOA info = audio_info();
  PAVISTREAM audio = nullptr;
  ASSERT_EQ(AVIFileCreateStreamA(file, &audio, &info), AVIERR_OK);
  WAVEFORMATEX format = pcm_wave_format(1, 8000, 16);
  ASSERT_EQ(AVIStreamSetFormat(audio, 0, &format, sizeof format), AVIERR_OK);
  // The release returns the references left: 1, held by the stream. From here on the test uses
  // only the stream, which must still be able to write.
  EXPECT_EQ(AVIFileRelease(file), 1u);  // the stream still holds it
  const auto pcm = media_test::pcm_block(0, 1600);
  ASSERT_EQ(AVIStreamWrite(audio, 0, 1, pcm.data(), 1600, AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_OK);
  // This drops the last reference and so finishes the file; probing it earlier could find it
  // incomplete.
  EXPECT_EQ(AVIStreamRelease(audio), 0u);
  const auto streams = probe_streams("order.avi");
  ASSERT_EQ(streams.size(), 1u);
  // 1600 bytes at two bytes a sample.
  EXPECT_EQ(streams[0].at("nb_frames"), "800");
  EXPECT_EQ(probe_packets("order.avi", 0).size(), 1u);
}

}  // namespace

namespace {

TEST(AviWriterLimit, FileStopsWholeAtItsSizeLimit) {
  const auto clip = media_test::make_mpeg4_clip(kWidth, kHeight, 40, 10);
  AviResult result = AVIERR_OK;
  auto writer = kit::platform::AviWriter::create("limit.avi", &result);
  ASSERT_TRUE(writer);
  constexpr std::uint64_t kLimit = 40000;
  // Set before anything is written. A limit this low lets the test reach the refusal with a short
  // clip.
  writer->set_size_limit(kLimit);
  int stream = -1;
  AVISTREAMINFOA info = video_info();
  ASSERT_EQ(writer->add_stream(info, &stream), AVIERR_OK);
  BitmapHeader format{40, kWidth, kHeight, 1, 24, info.fccHandler, kWidth * kHeight * 3,
                      0,  0,      0,       0};
  ASSERT_EQ(writer->set_format(stream, 0, &format, sizeof format), AVIERR_OK);
  // A jump far ahead would need more empty chunks than the file can hold.
  const auto& first = clip[0].bytes;
  // Each empty chunk takes at least its 8-byte header, so a thousand million of them would need
  // some 8 GB against a limit of 40000 bytes. The refusal must leave the stream usable, as the
  // loop below goes on writing to it.
  EXPECT_EQ(writer->write(stream, 1000000000, 1, first.data(), static_cast<int>(first.size()), 0,
                          nullptr, nullptr),
            AVIERR_FILEWRITE);
  std::size_t accepted = 0;
  // Appends frames until the first refusal, which must be the write error; accepted then counts
  // the frames the file has to contain.
  for (const auto& frame : clip) {
    const AviResult r =
        writer->write(stream, -1, 1, frame.bytes.data(), static_cast<int>(frame.bytes.size()),
                      frame.key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
    if (r != AVIERR_OK) {
      EXPECT_EQ(r, AVIERR_FILEWRITE);
      break;
    }
    ++accepted;
  }
  // Some frames must fit and some must not. If the whole clip fitted, the limit would never have
  // been tested.
  ASSERT_GT(accepted, 0u);
  ASSERT_LT(accepted, clip.size());
  ASSERT_EQ(writer->finish(), AVIERR_OK);
  // The limit covers the finished file, including what finish() still adds, so writes have to be
  // refused early enough to leave room for that.
  EXPECT_LE(std::filesystem::file_size("limit.avi"), kLimit);
  EXPECT_EQ(probe_packets("limit.avi", 0).size(), accepted);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly("limit.avi", &errors)) << errors;
}

}  // namespace
