/*
 * Builds the JSON picture of one camera from a status value the caller hands in. StatusJson nests
 * the stream description from StreamJson, which in turn writes its codec configuration bytes
 * through HexText; nothing is kept between calls.
 */
#include "camera/camera_json.h"

namespace kit::gateway {

// The high half of a byte comes first and leading zeros stay, so the bytes 0x00 0x1F give "001f"
// and the text is twice as long as the input.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

nlohmann::json StreamJson(const CameraStream& stream) {
  // An invalid stream becomes JSON null, so the "stream" key is present even when there is nothing
  // to describe.
  if (!stream.valid()) return nullptr;
  return {{"width", stream.width},
          {"height", stream.height},
          {"video", "MPEG-4 Part 2"},
          {"audio_law", stream.audio_law == 1 ? "mu-law" : "a-law"},
          {"audio_kbit", stream.audio_kbit()},
          {"config", HexText(stream.config)}};
}

nlohmann::json StatusJson(const CameraStatus& status) {
  const CameraCounters& c = status.counters;
  nlohmann::json counters = {{"frames", c.frames},
                             {"bytes", c.bytes},
                             {"key_frames", c.key_frames},
                             {"audio_payloads", c.audio_payloads},
                             {"reconnects", c.reconnects},
                             {"fps", c.fps},
                             {"bit_rate", c.bit_rate},
                             {"ring_refused", c.ring_refused},
                             {"decode_failed", c.decode_failed},
                             {"worker_exceptions", c.worker_exceptions},
                             {"audio_refused", c.audio_refused},
                             {"queue_dropped", c.queue_dropped}};
  nlohmann::json last_error = nullptr;
  // The message decides, not the code: with an empty message "last_error" stays null.
  if (!c.last_error.empty()) last_error = {{"code", c.last_error_code}, {"message", c.last_error}};
  counters["last_error"] = last_error;
  nlohmann::json out = {
      {"name", status.name},
      {"address", status.address},
      {"state", CameraStateName(status.state)},
      {"mac", status.mac.empty() ? nlohmann::json(nullptr) : nlohmann::json(status.mac)},
      {"stream", StreamJson(status.stream)},
      {"streaming_seconds", status.streaming_seconds},
      {"counters", counters}};
  // Unlike "mac", which turns null when unknown, an empty reason leaves its key out.
  if (!status.reason.empty()) out["reason"] = status.reason;
  return out;
}

}  // namespace kit::gateway
