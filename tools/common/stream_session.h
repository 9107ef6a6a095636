#pragma once
// A Stravo stream read through the OXC_* functions, decoded with Nuvadec:
// the stream description, the MAC address, running counts for a status
// line, and the latest picture for snapshots.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stravo.h"

namespace kit::tools {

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
  std::uint64_t pictures = 0;  // decoded
  std::uint64_t dropped = 0;        // frames and audio buffers refused on the way
  std::uint64_t decode_errors = 0;  // frames that failed to decode
  int queue_depth = 0;
  bool connected = false;
};

class StreamSession {
 public:
  StreamSession() = default;
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Connects and reads the description; false with `why` set. `notice`,
  // when given, hears that the stream description is slow to come.
  bool Open(const std::string& address, const std::string& user, const std::string& password, std::string& why,
            const std::function<void(const std::string&)>& notice = {});
  const StreamDescription& description() const { return description_; }

  // Drains frames on a thread of its own; `decode` keeps the latest picture.
  void Start(bool decode);
  void Stop();
  StreamCounts counts() const;
  // The latest decoded picture (24-bit DIB); false while there is none.
  bool Picture(std::vector<std::uint8_t>& dib, int& width, int& height) const;
  // Whether a picture is there, waiting up to `ms` for the first one.
  bool WaitForPicture(int ms) const;

 private:
  void Run(bool decode);

  OXC_Handle handle_ = 0;
  StreamDescription description_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable picture_arrived_;
  StreamCounts counts_;
  std::vector<std::uint8_t> picture_;
};

}  // namespace kit::tools
