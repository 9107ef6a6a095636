// The stream as the wire carries it: reply header, stream description, and
// video frames cut into packets with the control bits, decodable MPEG-4.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "emulator/emulator.h"
#include "emulator/test_pattern.h"
#include "loopback.h"
#include "test_client.h"

namespace emulator {
namespace {

using namespace std::chrono_literals;
using test::TestClient;

// Checks over loopback TCP how the server's stream is framed and what it carries. StreamReader
// sends the request and takes the reply header in its constructor, then Next cuts what follows
// into packets: 16 header bytes, then the payload whose size they give. NextFrame joins video
// packets into a Frame, and Decoder turns the joined data into a picture through libavcodec. The
// stream description comes first, so a test reads it with Next before it calls NextFrame, and its
// payload sets up the decoder.
struct Packet {
  uint8_t header[16];
  std::string payload;
  bool audio() const { return header[4] & 1; }
  bool control() const { return header[8] & 1; }
  // Three bytes, low byte first: 0x00, 0x04, 0x00 give 0 | 4 << 8 | 0 = 1024.
  size_t size() const { return header[5] | header[6] << 8 | header[7] << 16; }
};

// Reads one connection strictly in order. Once constructed, the next unread byte is the first byte
// of a packet header.
class StreamReader {
 public:
  explicit StreamReader(const std::string& address, uint16_t port) : client_(address, port) {
    // 25 is the length of the request text without the literal's terminator. One zero byte is then
    // added on purpose, so 26 bytes go out.
    client_.Send(std::string("GET /vdata.v HTTP/1.1\r\n\r\n", 25) + std::string(1, '\0'));
    // ReadLine keeps the line end, so the blank line after the header completes the "\r\n\r\n". An
    // empty result means time-out or close, and the break keeps the loop from spinning on it.
    while (!reply_header_.ends_with("\r\n\r\n")) {
      std::string line = client_.ReadLine();
      if (line.empty()) break;
      reply_header_ += line;
    }
  }
  bool Next(Packet& p) {
    std::string h = client_.ReadBytes(16);
    if (h.size() != 16) return false;
    std::memcpy(p.header, h.data(), 16);
    p.payload = client_.ReadBytes(p.size());
    // A payload cut short by a time-out or close counts as no packet, although p has been
    // overwritten by then.
    return p.payload.size() == p.size();
  }
  const std::string& reply_header() const { return reply_header_; }
  TestClient& client() { return client_; }

 private:
  TestClient client_;
  std::string reply_header_;
};

struct Frame {
  bool key = false;
  std::string data;
};

// Assembles the next video frame, checking the control bits of each packet.
bool NextFrame(StreamReader& reader, Frame& frame, int* audio_packets = nullptr) {
  frame = {};
  Packet p;
  bool first = true;
  while (reader.Next(p)) {
    // The count of 4 is needed because the marker begins with zero bytes. The checks are EXPECT
    // because gtest's ASSERT returns without a value, which a bool function does not allow.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.header), 4), std::string("\0\0\1\xA5", 4));
    EXPECT_GE(p.size(), 1u);
    EXPECT_LE(p.size(), 1024u);
    if (p.audio()) {
      if (audio_packets) ++*audio_packets;
      // Audio may come between the packets of one frame, so it is skipped before first is touched.
      continue;
    }
    // Byte 9 means something only with the control bit set; there 0x80 ends the frame and 0x20
    // marks a delta frame. A frame of one packet is both first and last.
    bool last = p.control() && (p.header[9] & 0x80);
    if (first) {
      EXPECT_TRUE(p.control()) << "a frame starts with control data";
      frame.key = !(p.header[9] & 0x20);
    } else if (!last) {
      EXPECT_FALSE(p.control()) << "middle packets carry no control data";
    }
    if (last) {
      EXPECT_EQ(frame.key, !(p.header[9] & 0x20)) << "the last packet repeats the delta bit";
    }
    first = false;
    frame.data += p.payload;
    if (last) return true;
  }
  // The stream stopped before a last packet came; frame may hold part of a picture.
  return false;
}

// Owns the codec context and one packet and picture that each Decode call reuses. Frames must be
// given in stream order, since delta frames build on earlier ones.
struct Decoder {
  explicit Decoder(const std::string& headers) {
    ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG4));
    // The context frees extradata itself, so it must come from the av_malloc family. libavcodec
    // may read past the end, hence the zeroed padding, which extradata_size leaves out.
    ctx->extradata =
        static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, headers.data(), headers.size());
    ctx->extradata_size = static_cast<int>(headers.size());
    EXPECT_EQ(avcodec_open2(ctx, nullptr, nullptr), 0);
    packet = av_packet_alloc();
    picture = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
  bool Decode(const std::string& data) {
    av_new_packet(packet, static_cast<int>(data.size()));
    std::memcpy(packet->data, data.data(), data.size());
    if (avcodec_send_packet(ctx, packet) != 0) return false;
    av_packet_unref(packet);
    // True only if this packet yields a picture at once. The picture holds until the next receive
    // call replaces it.
    return avcodec_receive_frame(ctx, picture) == 0;
  }
  AVCodecContext* ctx;
  AVPacket* packet;
  AVFrame* picture;
};

struct ResolutionCase {
  int code, width, height;
};
// Codes 1 and 4 share one picture size, so only the code in the description tells them apart.
const ResolutionCase kResolutions[] = {{0, 352, 288}, {1, 720, 288}, {2, 720, 576},
                                       {3, 352, 240}, {4, 720, 288}, {5, 720, 480},
                                       {6, 176, 144}, {7, 640, 480}, {8, 320, 240}};

TEST(StreamTest, EveryResolutionGivesItsDescriptionAndDecodableFrames) {
  for (const ResolutionCase& rc : kResolutions) {
    SCOPED_TRACE(rc.code);
    Options o;
    o.bind = kit::test::unique_loopback_address();
    o.resolution = rc.code;
    o.speed = 20;
    o.audio_law = 1;
    o.audio_bit_rate = 1;
    Server server(o);
    server.Start();
    StreamReader reader(o.bind, server.port(Channel::stream));
    EXPECT_TRUE(reader.reply_header().starts_with("HTTP/1.1 200"));
    Packet description;
    ASSERT_TRUE(reader.Next(description));
    EXPECT_TRUE(description.control());
    EXPECT_EQ(description.header[9] & 0x0F, rc.code);
    // Bit 0 holds audio_law and the bits above it audio_bit_rate: 1 and 1 give 0x03.
    EXPECT_EQ(description.header[10], 0x01 | (1 << 1));
    EXPECT_EQ(description.payload.size(), 30u);

    Decoder decoder(description.payload);
    Frame frame;
    int audio_packets = 0;
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(NextFrame(reader, frame, &audio_packets));
      if (i == 0) {
        EXPECT_TRUE(frame.key) << "a stream starts at a key frame";
      }
      EXPECT_LE(frame.data.size(), 65536u);
      ASSERT_TRUE(decoder.Decode(frame.data)) << "frame " << i;
      EXPECT_EQ(decoder.picture->width, rc.width);
      EXPECT_EQ(decoder.picture->height, rc.height);
    }
    EXPECT_TRUE(server.WaitForLine(Channel::stream, "vdata.v", 1s));
  }
}

// Each block sets one fault before it connects, so the new stream has it from the start.
// SetFaults({}) clears the previous block's fault first.
TEST(StreamTest, StreamFaultsBreakTheWireFormat) {
  Options o;
  o.bind = kit::test::unique_loopback_address();
  o.resolution = 6;
  o.speed = 10;
  Server server(o);
  server.Start();
  {
    server.UpdateFaults([](Faults& f) { f.bad_header_id = true; });
    StreamReader reader(o.bind, server.port(Channel::stream));
    Packet p;
    ASSERT_TRUE(reader.Next(p));  // the description is intact
    // Skips audio up to the first video packet. NextFrame cannot be used here, as it expects the
    // intact marker.
    do ASSERT_TRUE(reader.Next(p));
    while (p.audio());
    EXPECT_EQ(p.header[3], 0xA6);
  }
  {
    server.SetFaults({});
    server.UpdateFaults([](Faults& f) { f.description_without_control = true; });
    StreamReader reader(o.bind, server.port(Channel::stream));
    Packet p;
    ASSERT_TRUE(reader.Next(p));
    EXPECT_FALSE(p.control());
  }
  {
    server.SetFaults({});
    server.UpdateFaults([](Faults& f) { f.oversized_frame = true; });
    StreamReader reader(o.bind, server.port(Channel::stream));
    Packet p;
    ASSERT_TRUE(reader.Next(p));
    Frame frame;
    ASSERT_TRUE(NextFrame(reader, frame));
    EXPECT_GT(frame.data.size(), 65536u);
  }
  {
    server.SetFaults({});
    server.UpdateFaults([](Faults& f) { f.no_stream_description = true; });
    StreamReader reader(o.bind, server.port(Channel::stream));
    EXPECT_TRUE(reader.reply_header().starts_with("HTTP/1.1 200"));
    // The reply header is followed by nothing. The short time-out replaces the default of 3
    // seconds, since here the wait has to run out.
    EXPECT_EQ(reader.client().ReadBytes(16, 300ms), "");
  }
}

// Reads the description and the first video frame of a new stream; counts
// the audio packets met on the way.
struct StreamStart {
  Packet description;
  Frame frame;
  int audio_packets = 0;
};
// With frames above 1, s.frame ends up as the last frame read, because NextFrame clears it each
// time, while audio_packets adds up over them all. The connection ends on return.
StreamStart StartStream(const std::string& address, uint16_t port, int frames = 1) {
  StreamStart s;
  StreamReader reader(address, port);
  EXPECT_TRUE(reader.Next(s.description));
  for (int i = 0; i < frames; ++i) EXPECT_TRUE(NextFrame(reader, s.frame, &s.audio_packets));
  return s;
}

TEST(StreamTest, SettingsChangeWhatNewStreamsCarry) {
  Options o;
  o.bind = kit::test::unique_loopback_address();
  o.speed = 10;
  Server server(o);
  server.Start();
  StreamStart before = StartStream(o.bind, server.port(Channel::stream), 10);
  EXPECT_EQ(before.description.header[9], 0);      // PAL_CIF
  EXPECT_EQ(before.description.header[10], 0x04);  // A-law, 32 kbit/s
  EXPECT_GT(before.audio_packets, 0);

  TestClient c(o.bind, server.port(Channel::command));
  c.Send("admin:admin\r\ntelnetswitch\r\n");
  EXPECT_EQ(c.ReadLine(), "SIMPLE MODE\r\n");
  // The command's numbering differs from the wire's: resolution 3 here is code 6 in the
  // description. Data format 1 and bit rate 0 turn byte 10 from 0x04 into 0x01.
  for (const char* command : {"video set resolution 3", "audio set onoff 0",
                              "audio set dataformat 1", "audio set bitrate 0"}) {
    c.Send(std::string(command) + "\r\n");
    EXPECT_EQ(c.ReadLine(), "OK\r\r\n") << command;
  }
  StreamStart after = StartStream(o.bind, server.port(Channel::stream), 10);
  EXPECT_EQ(after.description.header[9], 6);  // QCIF
  EXPECT_EQ(after.description.header[10], 0x01);
  EXPECT_EQ(after.audio_packets, 0);
  Decoder decoder(after.description.payload);
  ASSERT_TRUE(decoder.Decode(after.frame.data));
  EXPECT_EQ(decoder.picture->width, 176);
}

// Reads the send-time stamp back from a decoded picture as a latency
// benchmark does: the middle of each block, light or dark; false when the
// check bits do not match.
bool ReadSendTime(const AVFrame* p, uint32_t& unix_ms) {
  const int block = StampBlockSize(p->width);
  // The division aligns the stamp's top to whole blocks, and the rest goes to the middle of the
  // second block row. With height 144 and a block of 8: 120 + 8 + 4 = 132.
  const int row = (p->height - 3 * block) / block * block + block + block / 2;
  uint64_t bits = 0;
  for (int i = 0; i < kStampBits; ++i)
    bits = bits << 1 | (p->data[0][row * p->linesize[0] + i * block + block / 2] > 128);
  // The bits were gathered left to right, highest first. The lowest four are the check: the number
  // of one bits in the time, modulo 16, so 17 ones give 1.
  unix_ms = static_cast<uint32_t>(bits >> 4);
  return (bits & 15u) == (static_cast<uint32_t>(__builtin_popcount(unix_ms)) & 15u);
}

// Wall-clock time, because it is compared with the sender's stamp. The cut to 32 bits wraps about
// every 49.7 days, and unsigned subtraction still gives the right distance across a wrap.
uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST(StreamTest, EachPictureCarriesItsSendTimeWhenAsked) {
  for (const ResolutionCase& rc : {kResolutions[0], kResolutions[2], kResolutions[6]}) {
    SCOPED_TRACE(rc.width);
    Options o;
    o.bind = kit::test::unique_loopback_address();
    o.resolution = rc.code;
    o.frame_rate = 25;
    o.stamp_send_time = true;
    Server server(o);
    server.Start();
    StreamReader reader(o.bind, server.port(Channel::stream));
    Packet description;
    ASSERT_TRUE(reader.Next(description));
    Decoder decoder(description.payload);
    uint32_t last = 0;
    for (int i = 0; i < 6; ++i) {
      Frame frame;
      ASSERT_TRUE(NextFrame(reader, frame));
      // Taken before decoding, so that the decoder's own time does not count as delay.
      const uint32_t received = NowMs();
      ASSERT_TRUE(decoder.Decode(frame.data));
      uint32_t sent = 0;
      ASSERT_TRUE(ReadSendTime(decoder.picture, sent)) << "frame " << i;
      // Drawn before it was sent, at most a second before it came in (the
      // stream's own buffering), and later than the frame before.
      EXPECT_LE(received - sent, 1000u) << sent << " " << received;
      if (i > 0) {
        EXPECT_GT(sent - last, 0u);
      }
      last = sent;
    }
  }
}

TEST(StreamTest, SixteenStreamsAtOnce) {
  Options o;
  o.bind = kit::test::unique_loopback_address();
  o.speed = 4;
  Server server(o);
  server.Start();
  // Pointers let the vector grow without moving or copying a reader and its open connection.
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < 16; ++i)
    readers.push_back(std::make_unique<StreamReader>(o.bind, server.port(Channel::stream)));
  for (auto& reader : readers) {
    Packet description;
    ASSERT_TRUE(reader->Next(description));
  }
  // Counted only after each reader has its description, when all sixteen streams must be running.
  EXPECT_EQ(server.stream_clients(), 16);
  for (int round = 0; round < 5; ++round) {
    for (auto& reader : readers) {
      Frame frame;
      ASSERT_TRUE(NextFrame(*reader, frame));
    }
  }
  // 5 rounds of 16 readers have taken 80 frames. The server may have sent more that are still
  // unread.
  EXPECT_GE(server.video_frames_sent(), 80u);
}

}  // namespace
}  // namespace emulator
