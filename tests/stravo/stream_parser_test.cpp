// The stream parser, fed chunk by chunk as the receive thread feeds it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "network/data_stream.h"
#include "stravo_fixture.h"
#include "stream_builder.h"

namespace stravo_test {
namespace {

// One handler call in comparable form. Audio entries hold key false and a size of 0 x 0, so the
// defaulted comparison works for both kinds.
struct Delivered {
  bool audio;
  bool key;
  int width;
  int height;
  std::string bytes;
  bool operator==(const Delivered&) const = default;
};

// A data stream that records what it delivers instead of queueing it.
class RecordingStream : public stravo::SVS_DataStream {
 public:
  RecordingStream() { SetTimeouts(FastTimeouts()); }

  void VideoFrameHandler(bool key, int width, int height, const uint8_t* data, int size) override {
    // Copies the bytes, so the record does not depend on the parser's buffer after the call
    // returns.
    delivered.push_back(
        {false, key, width, height, std::string(reinterpret_cast<const char*>(data), size)});
  }
  void AudioFrameHandler(int, int, const uint8_t* data, int size) override {
    delivered.push_back(
        {true, false, 0, 0, std::string(reinterpret_cast<const char*>(data), size)});
  }

  // In pieces of at most one receive buffer, as the receive thread reads.
  void Feed(const std::string& bytes) {
    // The parser runs inside TakeChunk on the calling thread, so a test can look at delivered as
    // soon as Feed returns. An empty string hands over no chunk at all.
    for (size_t at = 0; at < bytes.size(); at += kRecvBufferSize) {
      const size_t size = std::min<size_t>(kRecvBufferSize, bytes.size() - at);
      TakeChunk(reinterpret_cast<const uint8_t*>(bytes.data() + at), static_cast<int>(size));
    }
  }
  std::pair<int, int> PictureSize() {
    // Starting from -1 tells a size that was never written from the 0 x 0 of an unknown one. The
    // result of GetAVInfo is dropped because it is false in that second case.
    int width = -1, height = -1;
    GetAVInfo(&width, &height, nullptr, nullptr);
    return {width, height};
  }

  std::vector<Delivered> delivered;
};

// The default size is that of resolution code 0, which ParsedStreamTest feeds in its set-up.
Delivered Video(bool key, const std::string& bytes, int width = 352, int height = 288) {
  return {false, key, width, height, bytes};
}
Delivered Audio(const std::string& bytes) { return {true, false, 0, 0, bytes}; }

class StreamParserTest : public StravoTest {
 protected:
  RecordingStream stream;
};

TEST_F(StreamParserTest, ReplyHeaderInSeveralChunksIsAcceptedWhenItsEndArrives) {
  stream.Feed("HTTP/1.1 200 OK\r\n");
  // The blank line that ends the header is split between this chunk and the next, so the parser
  // has to find it across chunks.
  stream.Feed("Server: x\r\n\r");
  stream.Feed("\n");
  stream.Feed(Description(2));
  EXPECT_EQ(stream.PictureSize(), std::make_pair(720, 576));
}

TEST_F(StreamParserTest, ChunkWithHeaderParsesOnlyTheDescriptionAtOnce) {
  TraceCapture trace;
  stream.Feed(kReplyHeader + Description(0) + KeyFramePacket("KEY") + AudioPacket("A1"));
  EXPECT_EQ(stream.PictureSize(), std::make_pair(352, 288));
  // The key frame and the audio packet were in the chunk too, but they stay in the buffer until
  // another chunk arrives.
  EXPECT_TRUE(stream.delivered.empty());
  const std::string text = trace.Text();
  // The size counts the whole chunk: 59 bytes of reply header, 16 + 12 for the description, 16 + 3
  // for "KEY" and 16 + 2 for "A1", 124 in all.
  EXPECT_NE(text.find("Should move the remaining data, header load size: " +
                      std::to_string(kReplyHeader.size() + 16 + kVol.size() + 19 + 18) + "\n"),
            std::string::npos)
      << text;

  // This chunk sets off the parsing of the packets held back, which must come out ahead of its
  // own.
  stream.Feed(AudioPacket("A2"));
  const std::vector<Delivered> expected = {Video(true, kVol + "KEY"), Audio("A1"), Audio("A2")};
  EXPECT_EQ(stream.delivered, expected);
}

// In audio_info, bit 0 is the audio format and bits 1 and 2 are the bit rate code. For example,
// 0x05 is binary 101: format 1 (U-Law) and rate code 2 (32 Kb). The case with 0xF8 sets only the
// higher bits and expects 0 for both.
struct DescriptionCase {
  int code;
  uint8_t audio_info;
  int width;
  int height;
  int audio_format;
  int bit_rate;
  const char* trace;
};
// ctest lists a case with its parameter printed: its name, not its bytes.
void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << "resolution code " << c.code; }

class StreamDescriptionTest : public StreamParserTest,
                              public testing::WithParamInterface<DescriptionCase> {};

TEST_P(StreamDescriptionTest, SetsPictureSizeAudioCodesAndTracesNames) {
  const DescriptionCase& c = GetParam();
  TraceCapture trace;
  stream.Feed(kReplyHeader);
  stream.Feed(Description(c.code, c.audio_info));
  int width = -1, height = -1, format = -1, rate = -1;
  // The call succeeds only with a known picture size. For codes 9 and 0x3F it returns false, yet
  // still fills in all four values.
  EXPECT_EQ(stream.GetAVInfo(&width, &height, &format, &rate), c.width > 0);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(format, c.audio_format);
  EXPECT_EQ(rate, c.bit_rate);
  EXPECT_NE(trace.Text().find(c.trace), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    ResolutionCodes, StreamDescriptionTest,
    testing::Values(
        DescriptionCase{
            0, 0x00, 352, 288, 0, 0,
            "VOL: data size: 12, Resolution: PAL_CIF, Audio Format: A-Law, Bit Rate: 16 Kb\n"},
        DescriptionCase{1, 0x05, 720, 288, 1, 2,
                        "Resolution: PAL_FIELD, Audio Format: U-Law, Bit Rate: 32 Kb\n"},
        DescriptionCase{2, 0x02, 720, 576, 0, 1,
                        "Resolution: PAL_D1, Audio Format: A-Law, Bit Rate: 24 Kb\n"},
        DescriptionCase{3, 0x07, 352, 240, 1, 3,
                        "Resolution: NTSC_CIF, Audio Format: U-Law, Bit Rate: 40 Kb\n"},
        DescriptionCase{4, 0x00, 720, 288, 0, 0, "Resolution: NTSC_FIELD,"},
        DescriptionCase{5, 0x00, 720, 480, 0, 0, "Resolution: NTSC_D1,"},
        DescriptionCase{6, 0x00, 176, 144, 0, 0, "Resolution: QCIF,"},
        DescriptionCase{7, 0x00, 640, 480, 0, 0, "Resolution: VGA,"},
        DescriptionCase{8, 0xF8, 320, 240, 0, 0, "Resolution: QVGA,"},
        DescriptionCase{9, 0x00, 0, 0, 0, 0, "Resolution: Unknown,"},
        DescriptionCase{0x3F, 0x00, 0, 0, 0, 0, "Resolution: Unknown,"}),
    [](const testing::TestParamInfo<DescriptionCase>& info) {
      // Names must be unique within the suite, so each resolution code can appear in the table
      // just once; 0x3F becomes Code63.
      return "Code" + std::to_string(info.param.code);
    });

class ParsedStreamTest : public StreamParserTest {
 protected:
  void SetUp() override {
    // The base set-up creates the library objects and has to come before the parser is fed.
    StreamParserTest::SetUp();
    // Header and description go in as separate chunks. Packets sent along with the header would be
    // held back until the next chunk, and the tests below expect theirs at once.
    stream.Feed(kReplyHeader);
    stream.Feed(Description(0));
  }
};

TEST_F(ParsedStreamTest, AssemblesFramesAndPassesAudioThroughInStreamOrder) {
  // In byte 9, 0x80 marks the last packet of a frame and 0x20 a delta frame. So 0x80 is a whole
  // key frame, 0x20 opens a longer delta frame and 0xA0 ends one.
  stream.Feed(KeyFramePacket("K1") +                                  // key frame, one packet
              DeltaFramePacket("D1a", false) + MiddlePacket("D1b") +  // delta frame in three
              AudioPacket("A1") +                                     // audio amid the frame
              LastPacket("D1c") + MiddlePacket("D2a") +
              LastPacket("D2b") +  // no control data: delta
              Encode({false, true, 0x00, 0, "K2a"}) + Encode({false, true, 0xA0, 0, "K2b"}));
  // A1 comes before the D1 frame, although D1 began first: audio is delivered at once, a video
  // frame only with its last packet.
  const std::vector<Delivered> expected = {
      Video(true, kVol + "K1"), Audio("A1"), Video(false, "D1aD1bD1c"), Video(false, "D2aD2b"),
      Video(true, kVol + "K2aK2b")};  // the key bit of later packets is not looked at
  EXPECT_EQ(stream.delivered, expected);
}

TEST_F(ParsedStreamTest, FrameOfExactly65536BytesIsDeliveredWithTheDescriptionInFront) {
  // 64 full packets of 1024 bytes. The description does not count towards the limit: 65536 + 12 =
  // 65548 bytes are delivered.
  const std::string frame = Pattern(65536);
  stream.Feed(VideoFrame(true, frame));
  ASSERT_EQ(stream.delivered.size(), 1u);
  EXPECT_EQ(stream.delivered[0].bytes, kVol + frame);
  EXPECT_FALSE(stream.ReconnectRequested());
}

// Splitting the stream differently must not change what comes out.
TEST_F(ParsedStreamTest, ChunkBoundariesDoNotChangeTheResult) {
  std::string bytes;
  std::vector<Delivered> expected;
  for (int i = 0; i < 6; ++i) {
    // The frames grow from 700 to 5200 bytes, which gives one to six packets each; frames 0 and 3
    // are key frames and carry the description in front.
    const std::string frame = Pattern(700 + 900 * i, i);
    bytes += VideoFrame(i % 3 == 0, frame) + AudioPacket(Pattern(17 + i, 7));
    expected.push_back(Video(i % 3 == 0, (i % 3 == 0 ? kVol : "") + frame));
    expected.push_back(Audio(Pattern(17 + i, 7)));
  }
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    // Only the record is cleared, not the parser. The rounds can follow each other because bytes
    // ends on a packet boundary with no frame open.
    stream.delivered.clear();
    // The first five rounds use chunks of at most 1 to 5 bytes, so packet headers are cut as well;
    // round 0 feeds single bytes. Later rounds draw a limit of up to 16384.
    const int most = round < 5 ? 1 + round : 1 + static_cast<int>(random() % 16384);
    for (size_t at = 0; at < bytes.size();) {
      const size_t size = std::min<size_t>(1 + random() % most, bytes.size() - at);
      stream.Feed(bytes.substr(at, size));
      at += size;
    }
    ASSERT_EQ(stream.delivered, expected) << "chunks of at most " << most;
  }
}

struct CorruptCase {
  const char* name;
  std::string bytes;
  const char* message;
};
// ctest lists a case with its parameter printed: its name, not its bytes.
void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.name; }

class CorruptStreamTest : public ParsedStreamTest,
                          public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptStreamTest, LogsRestartsTheStreamAndKeepsThePictureSize) {
  const CorruptCase& c = GetParam();
  // The audio packet behind the fault is intact but must not come out: the rest of the data is
  // dropped.
  stream.Feed(c.bytes + AudioPacket("lost"));
  EXPECT_TRUE(stream.delivered.empty());
  EXPECT_TRUE(stream.ReconnectRequested());
  EXPECT_NE(ExceptionLogText().find(std::string("> ") + c.message), std::string::npos)
      << ExceptionLogText();
  // Asking for a reconnect leaves the size alone; it is cleared by DisconnectionHandler, as the
  // last test shows.
  EXPECT_EQ(stream.PictureSize(), std::make_pair(352, 288));

  // The parser starts again from the reply header.
  stream.Feed(kReplyHeader + Description(6));
  // A feed of its own, because a packet in the same chunk as the reply header would not be
  // delivered yet.
  stream.Feed(KeyFramePacket("K"));
  EXPECT_EQ(stream.PictureSize(), std::make_pair(176, 144));
  ASSERT_EQ(stream.delivered.size(), 1u);
  EXPECT_EQ(stream.delivered[0], Video(true, kVol + "K", 176, 144));
}

// Each case breaks one rule, the limits by the smallest step: 1025 is one more than the largest
// packet, and 65537 bytes are 64 full packets plus one byte. SizeZero has a payload, but its size
// field says 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptStreamTest,
    testing::Values(CorruptCase{"WrongId", Encode({false, true, 0x80, 0, "x", 0xA6}),
                                "header id incorrect: (000001a6)!"},
                    CorruptCase{"SizeZero", Encode({false, true, 0x80, 0, "x", 0xA5, 0}),
                                "Wrong data size: 0"},
                    CorruptCase{"Size1025", Encode({false, true, 0x80, 0, Pattern(1025), 0xA5}),
                                "Wrong data size: 1025"},
                    CorruptCase{"FrameOver65536", VideoFrame(false, Pattern(65537)),
                                "SVS_DataStream::body_data_parser(): frame buffer over flow!!!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Errors raised while parsing are logged and restart the stream like a
// corrupt one; they never leave the receive thread.
struct RaisedCase {
  const char* name;
  std::vector<std::string> chunks;
  const char* logged;
};
// ctest lists a case with its parameter printed: its name, not its bytes.
void PrintTo(const RaisedCase& c, std::ostream* out) { *out << c.name; }

// Built on StreamParserTest, not ParsedStreamTest, because each case brings its own reply header
// or a broken one.
class RaisedErrorTest : public StreamParserTest, public testing::WithParamInterface<RaisedCase> {};

TEST_P(RaisedErrorTest, IsLoggedAndRestartsTheStream) {
  const RaisedCase& c = GetParam();
  // Feeds every chunk on the test's thread, where an exception escaping from TakeChunk would show.
  for (const auto& chunk : c.chunks) ASSERT_NO_THROW(stream.Feed(chunk));
  EXPECT_TRUE(stream.ReconnectRequested());
  EXPECT_NE(ExceptionLogText().find(c.logged), std::string::npos) << ExceptionLogText();

  stream.Feed(kReplyHeader + Description(7));
  stream.Feed(KeyFramePacket("K"));
  ASSERT_EQ(stream.delivered.size(), 1u);
  EXPECT_EQ(stream.delivered[0], Video(true, kVol + "K", 640, 480));
}

// Description(12) is itself accepted with an unknown size, and the error comes only with the first
// frame. HeaderOverflow sends 2 * 16384 + 1 = 32769 bytes that never contain the blank line ending
// a header.
INSTANTIATE_TEST_SUITE_P(
    Cases, RaisedErrorTest,
    testing::Values(RaisedCase{"DescriptionWithoutControlData",
                               {kReplyHeader, Encode({false, false, 0, 0, kVol})},
                               "Desc: has_control_data"},
                    RaisedCase{"VideoWithUnknownPictureSize",
                               {kReplyHeader, Description(12), KeyFramePacket("K")},
                               "Desc: video_width>0 && video_height>0"},
                    RaisedCase{"HeaderOverflow",
                               {std::string(16384, 'h'), std::string(16384, 'h'), "h"},
                               "ProgramBug: File: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamParserTest, DisconnectionClearsThePictureSizeButNotTheAudioCodes) {
  stream.Feed(kReplyHeader + Description(1, 0x05));
  // Called directly, as no connection exists here. It resets the size to 0 x 0, which makes
  // GetAVInfo return false, while format 1 and rate 2 from 0x05 remain.
  stream.DisconnectionHandler(false);
  int width = -1, height = -1, format = -1, rate = -1;
  EXPECT_FALSE(stream.GetAVInfo(&width, &height, &format, &rate));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(rate, 2);
}

}  // namespace
}  // namespace stravo_test
