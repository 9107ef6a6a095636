/*
 * Builds the bytes a client reads by appending packets to a string that the caller owns and
 * clears. Descriptions, video and audio share one header writer, which only sees a size and
 * ready-made control bytes, so each caller must follow it with as many payload bytes as it
 * announced. Nothing is kept between calls.
 */
#include "emulator/packetizer.h"

namespace emulator {
namespace {

constexpr uint8_t kAudioBit = 0x01;
constexpr uint8_t kHasControlData = 0x01;
constexpr uint8_t kDeltaBit = 0x20;
constexpr uint8_t kLastPacketBit = 0x80;
constexpr uint8_t kGoodId = 0xA5, kBadId = 0xA6;

// The size takes three bytes, lowest first: 1025 (0x0401) goes out as 01 04 00.
void AppendHeader(std::string& out, bool audio, size_t size, uint8_t control, uint8_t byte9,
                  uint8_t byte10, uint8_t id = kGoodId) {
  const char header[16] = {0,
                           0,
                           1,
                           static_cast<char>(id),
                           static_cast<char>(audio ? kAudioBit : 0),
                           static_cast<char>(size & 0xFF),
                           static_cast<char>((size >> 8) & 0xFF),
                           static_cast<char>((size >> 16) & 0xFF),
                           static_cast<char>(control),
                           static_cast<char>(byte9),
                           static_cast<char>(byte10),
                           0,
                           0,
                           0,
                           0,
                           0};
  out.append(header, sizeof header);
}

}  // namespace

void AppendDescription(std::string& out, int resolution_code, int audio_law, int audio_bit_rate,
                       const std::string& headers, bool with_control_data) {
  std::string payload = headers.substr(0, kMaxPacketPayload);
  // An empty payload becomes one zero byte, so a description never announces a size of 0.
  if (payload.empty()) payload.assign(1, '\0');
  // In byte 10 the law takes bit 0 and the rate bits 1 and 2: law 1 with rate 2 gives 5.
  AppendHeader(out, false, payload.size(), with_control_data ? kHasControlData : 0,
               static_cast<uint8_t>(resolution_code & 0x0F),
               static_cast<uint8_t>((audio_law & 1) | ((audio_bit_rate & 3) << 1)));
  out += payload;
}

void AppendVideoFrame(std::string& out, const std::string& frame_in, bool key,
                      const FrameDamage& damage) {
  std::string padded;
  const std::string* frame = &frame_in;
  if (damage.oversized) {
    padded = frame_in;
    padded.resize(kClientFrameLimit + 4096, '\0');
    frame = &padded;
  }
  const uint8_t delta = key ? 0 : kDeltaBit;
  if (damage.data_size_zero) AppendHeader(out, false, 0, kHasControlData, delta, 0);
  // Rounds up: 2500 bytes need 3 packets of 1024, 1024 and 452. An empty frame still gets one
  // header.
  size_t packets = (frame->size() + kMaxPacketPayload - 1) / kMaxPacketPayload;
  if (packets == 0) packets = 1;
  size_t send_packets = damage.cut_half ? (packets + 1) / 2 : packets;
  size_t pos = 0;
  for (size_t i = 0; i < send_packets; ++i) {
    size_t size = std::min(kMaxPacketPayload, frame->size() - pos);
    if (i == 0 && damage.data_size_1025) size = kMaxPacketPayload + 1;
    // The last packet is judged by the whole frame, not by send_packets. A frame of 5 packets cut
    // to 3 therefore ends without the last-packet bit.
    bool first = i == 0, last = i + 1 == packets;
    uint8_t control = (first || last) ? kHasControlData : 0;
    uint8_t byte9 = (first || last) ? static_cast<uint8_t>(delta | (last ? kLastPacketBit : 0)) : 0;
    AppendHeader(out, false, size, control, byte9, 0,
                 first && damage.bad_header_id ? kBadId : kGoodId);
    std::string chunk = frame->substr(pos, size);
    // Zeros fill the chunk up to the announced size when the frame runs out before a 1025-byte
    // first packet is full.
    chunk.resize(size, '\0');
    out += chunk;
    pos += std::min(size, frame->size() - pos);
  }
}

void AppendAudio(std::string& out, const std::string& payload) {
  for (size_t pos = 0; pos < payload.size(); pos += kMaxPacketPayload) {
    size_t size = std::min(kMaxPacketPayload, payload.size() - pos);
    AppendHeader(out, true, size, 0, 0, 0);
    out.append(payload, pos, size);
  }
}

}  // namespace emulator
