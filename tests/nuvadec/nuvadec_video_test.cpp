// The library's video functions on real MPEG-4 streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "mpeg4_test_stream.h"
#include "nuvadec.h"

using nuvadec::test::dib_psnr;
using nuvadec::test::i420_psnr;
using nuvadec::test::make_test_stream;
using nuvadec::test::TestStream;

namespace {

constexpr std::uint8_t canary = 0xA5;
// The lowest PSNR accepted when the decoded picture has the size the stream was coded at.
constexpr double good_picture_db = 30;

// The caller's picture buffer with a guard zone behind it.
struct PictureBuffer {
  // The whole buffer is filled, not just the guard zone, so a test can also check the first byte
  // after a picture smaller than the buffer.
  std::vector<std::uint8_t> bytes =
      std::vector<std::uint8_t>(NVD_PICTURE_BUFFER_SIZE + 4096, canary);
  std::uint8_t* data() { return bytes.data(); }
  bool guard_intact() const {
    return std::all_of(bytes.begin() + NVD_PICTURE_BUFFER_SIZE, bytes.end(),
                       [](std::uint8_t b) { return b == canary; });
  }
};

std::size_t row_bytes(int width) {
  // Rounds up to a multiple of four: 178 pixels are 534 bytes, 534 + 3 = 537, and clearing the low
  // two bits gives 536. A row of 176 pixels is 528 bytes and stays so.
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// A decoder handle that is always destroyed.
struct Decoder {
  NVD_Handle handle = NVD_CreateObject(0, 0);
  ~Decoder() { NVD_DestroyObject(0, handle); }
  int32_t init(int width, int height) {
    return NVD_Decoder_InitDecoder(handle, width, height, NVD_MODE_DIB24);
  }
  int32_t decode(const std::vector<std::uint8_t>& frame, PictureBuffer& out,
                 int32_t mode = NVD_MODE_DIB24) {
    return NVD_Decoder_DecodeVideoFrame(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                        out.data(), mode);
  }
};

const TestStream& cif_stream() {
  // Built on first use and shared by the tests, which only read it. Its key frames are 0 and 4,
  // and tests that feed single frames by index depend on that.
  static const TestStream stream = make_test_stream(352, 288, 8, 4);
  return stream;
}

}  // namespace

// Every picture size the server announces, decoded frame by frame into a
// bottom-up blue-green-red picture that matches the source.
TEST(NuvadecVideo, DecodesEveryServerResolutionIntoABottomUpBgrPicture) {
  const struct {
    int width, height;
  } sizes[] = {{352, 288}, {720, 288}, {720, 576}, {352, 240},
               {720, 480}, {176, 144}, {640, 480}, {320, 240}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    // Four frames with a key frame every two give each size two key frames and two delta frames.
    const TestStream stream = make_test_stream(size.width, size.height, 4, 2);
    Decoder decoder;
    ASSERT_NE(decoder.handle, 0u);
    ASSERT_EQ(decoder.init(size.width, size.height) & 0xFF, 1);
    PictureBuffer picture;
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
      // Only the low byte is compared here; 1 in it means a picture was written.
      ASSERT_EQ(decoder.decode(stream.frames[i], picture) & 0xFF, 1) << "frame " << i;
      EXPECT_GT(dib_psnr(picture.data(), stream.source[i], size.width, size.height),
                good_picture_db)
          << "frame " << i;
    }
    EXPECT_TRUE(picture.guard_intact());
  }
}

std::size_t i420_bytes(int width, int height) {
  return static_cast<std::size_t>(width) * height +
         2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
}

// Our planar mode, asked for frame by frame on a decoder initialised as
// usual: the decoder's own 4:2:0 picture, exactly its planes' size, in turn
// with 24-bit pictures of the same stream; a frame coded at another size is
// scaled to the initialised size in this layout too.
TEST(NuvadecVideo, PlanarModeGivesThePlanesFrameByFrame) {
  const struct {
    int coded_width, coded_height, width, height;
  } cases[] = {
      {352, 288, 352, 288}, {178, 144, 178, 144}, {720, 576, 720, 576}, {720, 576, 176, 144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.coded_width) + "x" + std::to_string(c.coded_height) + " as " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const TestStream stream = make_test_stream(c.coded_width, c.coded_height, 4, 2);
    const bool scaled = c.width != c.coded_width;
    Decoder decoder;
    ASSERT_EQ(decoder.init(c.width, c.height), 1);
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
      PictureBuffer picture;
      const bool planar = i % 2 == 0;
      ASSERT_EQ(decoder.decode(stream.frames[i], picture, planar ? NVD_MODE_I420 : NVD_MODE_DIB24),
                NVD_RESULT_PICTURE)
          << "frame " << i;
      const std::vector<std::uint8_t> source =
          scaled ? nuvadec::test::test_picture(c.width, c.height, static_cast<int>(i))
                 : stream.source[i];
      const double psnr = planar ? i420_psnr(picture.data(), source, c.width, c.height)
                                 : dib_psnr(picture.data(), source, c.width, c.height);
      EXPECT_GT(psnr, scaled ? 20 : good_picture_db) << "frame " << i;
      if (planar) {
        EXPECT_EQ(picture.bytes[i420_bytes(c.width, c.height)], canary);
      }
      EXPECT_TRUE(picture.guard_intact());
    }
  }
  // The planar mode is for decoding only: a decoder is initialised as usual.
  Decoder decoder;
  EXPECT_EQ(NVD_Decoder_InitDecoder(decoder.handle, 352, 288, NVD_MODE_I420), 0);
}

TEST(NuvadecVideo, RowsArePaddedToFourBytesWithZeros) {
  // The server widths tested above are multiples of four and need no padding, so this width is
  // chosen to leave two spare bytes in each 536-byte row.
  const TestStream stream = make_test_stream(178, 144, 2, 2);  // 534 bytes of pixels per row
  Decoder decoder;
  ASSERT_EQ(decoder.init(178, 144), 1);
  PictureBuffer picture;
  ASSERT_EQ(decoder.decode(stream.frames[0], picture), NVD_RESULT_PICTURE);
  EXPECT_GT(dib_psnr(picture.data(), stream.source[0], 178, 144), good_picture_db);
  for (int y = 0; y < 144; ++y) {
    EXPECT_EQ(picture.bytes[y * row_bytes(178) + 534], 0);
    EXPECT_EQ(picture.bytes[y * row_bytes(178) + 535], 0);
  }
  // The picture ends at 144 * 536 = 77184 bytes, and the byte there must be untouched.
  EXPECT_EQ(picture.bytes[144 * row_bytes(178)], canary);
}

TEST(NuvadecVideo, PicturesThatWouldNotFitTheBufferAreRefused) {
  Decoder decoder;
  EXPECT_EQ(decoder.init(768, 576), 1);  // exactly the buffer
  // One more column makes a row 2307 bytes, padded to 2308, and 576 such rows exceed the buffer by
  // 2304 bytes. One more row of 2304 bytes, in the next case, exceeds it by the same amount.
  EXPECT_EQ(decoder.init(769, 576), 0);
  EXPECT_EQ(decoder.init(768, 577), 0);
  EXPECT_EQ(decoder.init(1920, 1080), 0);
  EXPECT_EQ(decoder.init(0, 288), 0);
  EXPECT_EQ(decoder.init(352, -1), 0);
  // The byte count is 3 * 2^60, which would wrap to 0 in 32-bit arithmetic and then seem to fit.
  EXPECT_EQ(decoder.init(1 << 30, 1 << 30), 0);
  // A refused size leaves no stream to decode into.
  PictureBuffer picture;
  // The 768x576 init above succeeded, so this also shows that a later refusal drops the stream set
  // up before it.
  EXPECT_NE(decoder.decode(cif_stream().frames[0], picture) & 0xFF, 1);
  EXPECT_TRUE(std::all_of(picture.bytes.begin(), picture.bytes.end(),
                          [](std::uint8_t b) { return b == canary; }));
}

// A stream coded at another size than announced is scaled to the announced
// one, so the picture always has the size the frames report.
TEST(NuvadecVideo, FramesOfAnotherSizeAreScaledToTheInitialisedSize) {
  const TestStream d1 = make_test_stream(720, 576, 2, 2);
  Decoder decoder;
  ASSERT_EQ(decoder.init(176, 144), 1);
  PictureBuffer picture;
  ASSERT_EQ(decoder.decode(d1.frames[0], picture), NVD_RESULT_PICTURE);
  // The reference is drawn at 176x144 rather than scaled down from the coded picture, so the two
  // differ by more than coding loss and the bound is lower than good_picture_db.
  EXPECT_GT(dib_psnr(picture.data(), nuvadec::test::test_picture(176, 144, 0), 176, 144), 20);
  EXPECT_EQ(picture.bytes[row_bytes(176) * 144], canary);
}

TEST(NuvadecVideo, BrokenFramesFailAndTheNextKeyFrameRecovers) {
  const TestStream& stream = cif_stream();
  // Keeps the header and 40 bytes after it, so the decoder learns the stream's format but gets
  // only the start of the picture.
  std::vector<std::uint8_t> truncated_key(stream.frames[0].begin(),
                                          stream.frames[0].begin() + stream.header.size() + 40);
  std::vector<std::uint8_t> flipped = stream.frames[1];
  // The first eight bytes stay intact, so the frame still starts like a delta frame and the damage
  // lies in what follows.
  for (std::size_t i = 8; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  std::vector<std::uint8_t> noise(5000);
  std::uint32_t seed = 99;
  // The fixed seed gives the same noise on every run. The top byte is used because the low bits of
  // such a generator repeat with short periods.
  for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  const std::vector<std::uint8_t> header_only = stream.header;
  const std::vector<std::uint8_t> zeros(3000, 0);

  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> frames;  // fed in turn
    bool last_fails;                                // libavcodec shows a truncated frame concealed
  } cases[] = {
      {"a delta frame before any key frame", {stream.frames[1]}, true},
      {"noise", {noise}, true},
      {"zeros", {zeros}, true},
      {"a header alone", {header_only}, true},
      {"a damaged delta frame", {stream.frames[0], flipped}, true},
      {"a truncated key frame, then its delta frames",
       {truncated_key, stream.frames[1], stream.frames[2]},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder decoder;
    ASSERT_EQ(decoder.init(352, 288), 1);
    PictureBuffer picture;
    int32_t last = 0;
    // Only the result of the last frame is kept; earlier frames in a case merely set the scene.
    for (const auto& frame : c.frames) last = decoder.decode(frame, picture);
    // Where last_fails is false either result is accepted, and the case rests on the guard zone
    // and the recovery below.
    if (c.last_fails) {
      EXPECT_NE(last & 0xFF, 1);
    }
    EXPECT_TRUE(picture.guard_intact());
    // The next key frame and the delta frames after it decode cleanly.
    for (std::size_t i = 4; i < stream.frames.size(); ++i) {
      ASSERT_EQ(decoder.decode(stream.frames[i], picture), NVD_RESULT_PICTURE) << "frame " << i;
      EXPECT_GT(dib_psnr(picture.data(), stream.source[i], 352, 288), good_picture_db)
          << "frame " << i;
    }
    EXPECT_TRUE(picture.guard_intact());
  }
}

TEST(NuvadecVideo, HandlesAndArgumentsAreChecked) {
  PictureBuffer picture;
  const auto& frame = cif_stream().frames[0];
  const auto length = static_cast<int32_t>(frame.size());
  // Handle 0 stands for no object: every function refuses it, and a successful create returns
  // something else.
  EXPECT_EQ(NVD_Decoder_InitDecoder(0, 352, 288, NVD_MODE_DIB24), 0);
  EXPECT_EQ(NVD_Decoder_DecodeVideoFrame(0, frame.data(), length, picture.data(), 1),
            NVD_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(NVD_Decoder_ExitDecoder(0), 0);
  EXPECT_EQ(NVD_DestroyObject(0, 0), 0);

  Decoder decoder;
  // Not initialised yet.
  EXPECT_EQ(decoder.decode(frame, picture), NVD_RESULT_BAD_ARGUMENT);
  // An unknown mode is refused, yet the handle stays usable, as the init that follows shows.
  EXPECT_EQ(NVD_Decoder_InitDecoder(decoder.handle, 352, 288, 2), 0);
  ASSERT_EQ(decoder.init(352, 288), 1);
  EXPECT_EQ(NVD_Decoder_DecodeVideoFrame(decoder.handle, nullptr, length, picture.data(), 1),
            NVD_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(NVD_Decoder_DecodeVideoFrame(decoder.handle, frame.data(), 0, picture.data(), 1),
            NVD_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(NVD_Decoder_DecodeVideoFrame(decoder.handle, frame.data(), -5, picture.data(), 1),
            NVD_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(NVD_Decoder_DecodeVideoFrame(decoder.handle, frame.data(), length, nullptr, 1),
            NVD_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(NVD_Decoder_DecodeVideoFrame(decoder.handle, frame.data(), length, picture.data(), 0),
            NVD_RESULT_BAD_ARGUMENT);
  // The refused calls above must leave the stream as it was, so this key frame decodes without
  // another init.
  EXPECT_EQ(decoder.decode(frame, picture), NVD_RESULT_PICTURE);

  // After exit the handle lives on but holds no stream until initialised again.
  EXPECT_EQ(NVD_Decoder_ExitDecoder(decoder.handle), 1);
  EXPECT_EQ(decoder.decode(frame, picture), NVD_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(decoder.init(352, 288), 1);
  EXPECT_EQ(decoder.decode(frame, picture), NVD_RESULT_PICTURE);

  // A destroyed handle is gone, and handles are not handed out again at once.
  const NVD_Handle old = NVD_CreateObject(0, 0);
  ASSERT_NE(old, 0u);
  EXPECT_EQ(NVD_DestroyObject(0, old), 1);
  EXPECT_EQ(NVD_DestroyObject(0, old), 0);
  EXPECT_EQ(NVD_Decoder_InitDecoder(old, 352, 288, 1), 0);
  const NVD_Handle next = NVD_CreateObject(0, 0);
  // Were the value reused at once, a caller still holding the old handle would reach the new
  // object.
  EXPECT_NE(next, old);
  NVD_DestroyObject(0, next);
}

// Connect after connect: a second init on the same handle, without an exit
// in between, starts the new stream (here at another size) cleanly.
TEST(NuvadecVideo, InitialisingAgainStartsANewStream) {
  const TestStream qcif = make_test_stream(176, 144, 3, 3);
  Decoder decoder;
  PictureBuffer picture;
  ASSERT_EQ(decoder.init(352, 288), 1);
  ASSERT_EQ(decoder.decode(cif_stream().frames[0], picture), NVD_RESULT_PICTURE);
  ASSERT_EQ(decoder.decode(cif_stream().frames[1], picture), NVD_RESULT_PICTURE);
  ASSERT_EQ(decoder.init(176, 144), 1);
  // Restores the canary. The 352x288 pictures overwrote the bytes after 176 * 3 * 144 = 76032,
  // where the last check of this test looks.
  picture = PictureBuffer();
  // The old stream's delta frames mean nothing to the new stream.
  EXPECT_NE(decoder.decode(cif_stream().frames[2], picture) & 0xFF, 1);
  // The refused delta frame must not spoil the new stream: its own key frame comes next and has to
  // decode.
  for (std::size_t i = 0; i < qcif.frames.size(); ++i) {
    ASSERT_EQ(decoder.decode(qcif.frames[i], picture), NVD_RESULT_PICTURE);
    EXPECT_GT(dib_psnr(picture.data(), qcif.source[i], 176, 144), good_picture_db);
  }
  EXPECT_EQ(picture.bytes[row_bytes(176) * 144], canary);
}

// Decoders are independent: two streams decoded in turn, and on two threads
// at once, give each stream's own pictures.
TEST(NuvadecVideo, DecodersAreIndependent) {
  const TestStream& cif = cif_stream();
  const TestStream qvga = make_test_stream(320, 240, 8, 4);
  Decoder a, b;
  ASSERT_EQ(a.init(352, 288), 1);
  ASSERT_EQ(b.init(320, 240), 1);
  PictureBuffer pa, pb;
  // Alternating the calls would show any state shared between the decoders, as each delta frame
  // builds on its own stream's previous picture.
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_EQ(a.decode(cif.frames[i], pa), NVD_RESULT_PICTURE);
    ASSERT_EQ(b.decode(qvga.frames[i], pb), NVD_RESULT_PICTURE);
    EXPECT_GT(dib_psnr(pa.data(), cif.source[i], 352, 288), good_picture_db);
    EXPECT_GT(dib_psnr(pb.data(), qvga.source[i], 320, 240), good_picture_db);
  }
  auto run = [](Decoder& decoder, const TestStream& stream, double& worst) {
    PictureBuffer picture;
    // Starts high so that the minimum comes from the frames. A failed decode sets it to 0, which
    // later frames cannot raise, so the thread reports failure through this one value.
    worst = 100;
    // Each round goes from the last delta frame straight back to key frame 0 without an init.
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < stream.frames.size(); ++i) {
        if (decoder.decode(stream.frames[i], picture) != NVD_RESULT_PICTURE) worst = 0;
        worst = std::min(worst,
                         dib_psnr(picture.data(), stream.source[i], stream.width, stream.height));
      }
    }
  };
  double worst_a = 0, worst_b = 0;
  // std::thread copies its arguments, so the wrappers are needed for run to work on these very
  // decoders and results. The results are read only after both joins.
  std::thread ta(run, std::ref(a), std::cref(cif), std::ref(worst_a));
  std::thread tb(run, std::ref(b), std::cref(qvga), std::ref(worst_b));
  ta.join();
  tb.join();
  EXPECT_GT(worst_a, good_picture_db);
  EXPECT_GT(worst_b, good_picture_db);
}
