#pragma once
// The stream's packets: a 16-byte header (id 00 00 01 A5, audio bit,
// little-endian data_size, control bits) and up to 1024 payload bytes.
#include <cstdint>
#include <string>

namespace emulator {

inline constexpr size_t kMaxPacketPayload = 1024;
inline constexpr size_t kClientFrameLimit = 65536;

// Damage applied to one video frame (the stream faults).
struct FrameDamage {
  bool bad_header_id = false;
  bool data_size_zero = false;
  bool data_size_1025 = false;
  bool oversized = false;
  bool cut_half = false;  // only the first half of the frame's packets
};

// The stream description: resolution code, audio law and bit rate, and the
// video headers as payload.
void AppendDescription(std::string& out, int resolution_code, int audio_law, int audio_bit_rate,
                       const std::string& headers, bool with_control_data);
// One video frame cut into packets: the first with has_control_data and the
// delta bit, the last with has_control_data, the delta bit and bit 7.
void AppendVideoFrame(std::string& out, const std::string& frame, bool key,
                      const FrameDamage& damage = {});
void AppendAudio(std::string& out, const std::string& payload);

}  // namespace emulator
