#pragma once
// A Stravo stream opened through the OXC_* functions, for what the device
// tells at the start: the stream description and the MAC address. Also the
// shapes the tools show a stream in (description, running counts).
#include <cstdint>
#include <string>

#include "stravo.h"

namespace kit::host {

struct StreamDescription {
  int width = 0;
  int height = 0;
  int audio_format = 0;  // 0 A-law, 1 u-law
  int bit_rate = 0;      // 0..3 for 16, 24, 32, 40 kbit/s
  unsigned char mac[6] = {};

  std::string text() const;      // "352x288, audio G.726 32 kbit/s A-law"
  std::string mac_text() const;  // "00:1A:2B:3C:4D:5E"
};

struct StreamCounts {
  std::uint64_t video_frames = 0;
  std::uint64_t key_frames = 0;
  std::uint64_t audio_blocks = 0;
  std::uint64_t bytes = 0;
  std::uint64_t pictures = 0;       // decoded
  std::uint64_t dropped = 0;        // frames and audio buffers refused on the way
  std::uint64_t decode_errors = 0;  // frames that failed to decode
  bool connected = false;
};

class StreamSession {
 public:
  StreamSession() = default;
  ~StreamSession();  // disconnects
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Connects and reads the description; false with `why` set.
  // ConnectWithNotice (connect_report.h) tells a user about a slow connect.
  bool Open(const std::string& address, const std::string& user, const std::string& password,
            std::string& why);
  const StreamDescription& description() const { return description_; }

 private:
  OXC_Handle handle_ = 0;
  StreamDescription description_;
};

}  // namespace kit::host
