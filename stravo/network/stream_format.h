#pragma once
// The audio/video stream on the data connection: the request, the reply
// header's end, the 16-byte packet header and the stream description's
// codes.
#include <cstdint>

namespace stravo::stream_format {

// "GET /vdata.v HTTP/1.1\r\n\r\n" and one zero byte: 26 bytes go out.
inline constexpr char kRequest[] = "GET /vdata.v HTTP/1.1\r\n\r\n";
inline constexpr int kRequestSize = sizeof(kRequest);

inline constexpr char kHeaderEnd[] = "\r\n\r\n";

inline constexpr uint8_t kPacketId[4] = {0x00, 0x00, 0x01, 0xA5};
inline constexpr int kPacketHeaderSize = 16;
inline constexpr int kMinPayload = 1;
inline constexpr int kMaxPayload = 1024;

// Byte offsets and bits of the packet header.
inline constexpr int kKindOffset = 4;        // bit 0: audio packet
inline constexpr int kSizeOffset = 5;        // 3 bytes, little-endian
inline constexpr int kControlOffset = 8;     // bit 0: has_control_data
inline constexpr int kFrameInfoOffset = 9;   // resolution code, or frame bits
inline constexpr int kAudioInfoOffset = 10;  // bit 0 format, bits 1-2 bit rate
inline constexpr uint8_t kDeltaFrameBit = 0x20;
inline constexpr uint8_t kLastPacketBit = 0x80;
inline constexpr uint8_t kResolutionMask = 0x0F;

inline bool HasPacketId(const uint8_t* header) {
  return header[0] == kPacketId[0] && header[1] == kPacketId[1] && header[2] == kPacketId[2] &&
         header[3] == kPacketId[3];
}
inline int DataSize(const uint8_t* header) {
  return header[kSizeOffset] | header[kSizeOffset + 1] << 8 | header[kSizeOffset + 2] << 16;
}
inline bool IsAudio(const uint8_t* header) { return (header[kKindOffset] & 1) != 0; }
inline bool HasControlData(const uint8_t* header) { return (header[kControlOffset] & 1) != 0; }
inline int AudioFormat(const uint8_t* header) { return header[kAudioInfoOffset] & 1; }
inline int BitRate(const uint8_t* header) { return (header[kAudioInfoOffset] >> 1) & 3; }

struct Resolution {
  const char* name;
  int width;  // 0: the picture size stays as it was
  int height;
};

// The picture size of a resolution code (its low four bits).
const Resolution& ResolutionOf(int code);
const char* AudioFormatName(int audio_format);
const char* BitRateName(int bit_rate);

}  // namespace stravo::stream_format
