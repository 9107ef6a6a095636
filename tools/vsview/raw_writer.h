#pragma once
// The MPEG-4 elementary stream written as it comes (each key frame starts
// with the stream's configuration), for `vsview --raw FILE|-` and a player
// reading it (ffplay -f m4v -). Frames come on the control's fetch thread
// and are queued; a thread of its own writes them, so that a slow reader
// never holds up the stream. What does not fit the queue is dropped and
// counted, and writing starts again at the next key frame.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit::tools::vsview {

class RawWriter {
 public:
  // Writes to `fd`, which it then owns.
  explicit RawWriter(int fd, std::size_t queue_bytes = 16u << 20);
  ~RawWriter();  // writes what is queued, then closes
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;

  // Opens `path` ("-": the given standard output descriptor); null with
  // `why` when it cannot.
  static std::unique_ptr<RawWriter> Open(const std::string& path, int standard_output,
                                         std::string& why);

  void Push(const std::uint8_t* data, int size, bool key);
  // The reader went away (a closed pipe) or a write failed.
  bool broken() const;
  std::uint64_t dropped() const;

 private:
  void Run();

  int fd_;
  std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_bytes_ = 0;
  bool waiting_for_key_ = false;
  bool stop_ = false;
  bool broken_ = false;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace kit::tools::vsview
