#pragma once
// Composes the bytes of an audio/video stream as the server sends them: the
// reply header and 16-byte-headed packets.
#include <cstdint>
#include <string>

namespace stravo_test {

using namespace std::string_literals;

inline const std::string kReplyHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// The stream description's payload used by the tests.
inline const std::string kVol = "\x00\x00\x01\xB0\x01\x00\x00\x01\xB5VOL"s;

struct Packet {
  bool audio = false;
  bool control = false;
  uint8_t frame_info = 0;  // byte 9
  uint8_t audio_info = 0;  // byte 10
  std::string payload;
  uint8_t id_last = 0xA5;  // fourth byte of the header id
  int size = -1;           // data_size field; -1: the payload's size
};

inline std::string Encode(const Packet& packet) {
  const int size = packet.size >= 0 ? packet.size : static_cast<int>(packet.payload.size());
  std::string bytes(16, '\0');
  bytes[2] = '\x01';
  bytes[3] = static_cast<char>(packet.id_last);
  bytes[4] = packet.audio ? '\x01' : '\x00';
  bytes[5] = static_cast<char>(size & 0xFF);
  bytes[6] = static_cast<char>((size >> 8) & 0xFF);
  bytes[7] = static_cast<char>((size >> 16) & 0xFF);
  bytes[8] = packet.control ? '\x01' : '\x00';
  bytes[9] = static_cast<char>(packet.frame_info);
  bytes[10] = static_cast<char>(packet.audio_info);
  return bytes + packet.payload;
}

inline std::string Description(int resolution_code, uint8_t audio_info = 0,
                               const std::string& vol = kVol) {
  return Encode({false, true, static_cast<uint8_t>(resolution_code), audio_info, vol});
}

// Video packets: first (starts a frame), middle (no control data) and last.
inline std::string KeyFramePacket(const std::string& payload, bool last = true) {
  return Encode({false, true, static_cast<uint8_t>(last ? 0x80 : 0x00), 0, payload});
}
inline std::string DeltaFramePacket(const std::string& payload, bool last = true) {
  return Encode({false, true, static_cast<uint8_t>(last ? 0xA0 : 0x20), 0, payload});
}
inline std::string MiddlePacket(const std::string& payload) {
  return Encode({false, false, 0, 0, payload});
}
inline std::string LastPacket(const std::string& payload) {
  return Encode({false, true, 0xA0, 0, payload});
}
inline std::string AudioPacket(const std::string& payload) {
  return Encode({true, false, 0, 0, payload});
}

// A video frame of size bytes in 1024-byte packets.
inline std::string VideoFrame(bool key, const std::string& frame) {
  std::string bytes;
  for (size_t offset = 0; offset < frame.size(); offset += 1024) {
    const std::string piece = frame.substr(offset, 1024);
    const bool first = offset == 0;
    const bool last = offset + 1024 >= frame.size();
    if (first)
      bytes += key ? KeyFramePacket(piece, last) : DeltaFramePacket(piece, last);
    else if (last)
      bytes += Encode({false, true, static_cast<uint8_t>(key ? 0x80 : 0xA0), 0, piece});
    else
      bytes += MiddlePacket(piece);
  }
  return bytes;
}

// Recognisable bytes: byte i is (seed + i) mod 251.
inline std::string Pattern(size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((seed + i) % 251);
  return bytes;
}

}  // namespace stravo_test
