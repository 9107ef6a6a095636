#pragma once
// SorvanVideoServer: one video server as the library's callers see it. The
// data stream's receive thread fills a queue of complete frames, which the
// caller drains at its own pace.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "foundation/semaphore.h"
#include "network/command_conn.h"
#include "network/data_stream.h"
#include "stravo.h"

namespace stravo {

// One queued video frame or audio payload; the queue owns its bytes.
struct AVFrame {
  static constexpr int kVideo = OXC_FrameVideo;
  static constexpr int kAudio = OXC_FrameAudio;

  int type = kVideo;
  bool key_frame = false;
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int size = 0;
  std::unique_ptr<uint8_t[]> data;
};

class SorvanVideoServer : public SVS_DataStream {
 public:
  // Frames waiting before audio is refused and video empties the queue.
  static constexpr int kQueueLimit = 1000;
  static constexpr int kAudioSampleRate = 8000;

  SorvanVideoServer();
  ~SorvanVideoServer() override;

  // True while either connection connects.
  bool IsConnecting() override;
  // Empties the queue after the data stream's own handling.
  void DisconnectionHandler(bool by_error) override;
  void VideoFrameHandler(bool key_frame, int width, int height, const uint8_t* data,
                         int size) override;
  void AudioFrameHandler(int audio_format, int bit_rate, const uint8_t* data, int size) override;

  // Data connection, login on the command connection, stream request and
  // the wait for the stream description; writes *error if error is set.
  bool ConnectToServer(const char* address, const char* user, const char* password,
                       OXC_ErrorCode* error);
  // Disconnects and stops the receive thread; the object may then be
  // destroyed.
  void Shutdown();

  int GetFrameQueueSize();
  // Until a frame is queued, the stream ends (StreamLive turns false) or
  // timeout_ms pass (a negative one: no limit); true if a frame waits.
  bool WaitForData(int timeout_ms);
  // Ends the WaitForData under way, or else the next one, as a time-out.
  void InterruptWait();
  // Items dropped for want of room (OXC_GetQueueDrops).
  uint64_t QueueDrops() const { return queue_drops.load(); }
  bool GetAudioVideoData(int* type, bool* key_frame, int* width, int* height, int* sample_rate,
                         int* size, unsigned char* data_buffer_ptr, int buffer_size);
  void GetMACInfo(unsigned char* mac) const;

  // Shortens the waits of both connections (tests).
  void SetTimeouts(const NetworkTimeouts& timeouts);

  SVS_CommandConn command_conn;

 private:
  void EmptyQueue();  // queue lock held

  Semaphore queue_lock;
  std::deque<AVFrame> queue;
  bool wait_for_key_frame = true;
  bool skipping_after_flush = false;  // the frames skipped count as drops
  std::atomic<uint64_t> queue_drops{0};
  std::atomic<bool> interrupt_requested{false};
};

}  // namespace stravo
