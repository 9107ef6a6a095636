#pragma once
// SVS_DataStream: the data connection of a server object. It requests the
// audio/video stream, reads it on its own receive thread, cuts it into
// packets, assembles video frames and hands complete frames and audio
// payloads to VideoFrameHandler and AudioFrameHandler. A corrupt stream is
// dropped and requested again on a fresh connection.
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/change_signal.h"
#include "foundation/semaphore.h"
#include "foundation/threaded_inst.h"
#include "kernel/page_block.h"
#include "network/simple_client_object.h"
#include "network/stream_format.h"
#include "network/timeouts.h"

namespace stravo {

class SVS_DataStream : public SimpleClientObject, public ThreadedInst<SVS_DataStream> {
 public:
  static constexpr int kRecvBufferSize = 16384;
  static constexpr int kHeaderBufferSize = 32768;
  static constexpr int kBodyBufferSize = 65536;
  static constexpr int kVolDataSize = 32768;
  static constexpr int kFrameBufferSize = 65536;

  SVS_DataStream();
  ~SVS_DataStream() override;

  // Sends the stream request; with wait, waits for the stream description,
  // giving up early once the connection is closed with no reconnect to come.
  bool StartStream(bool wait);
  // Forgets a pending reconnect, with or without an open connection: a
  // disconnected object stays idle.
  bool Disconnect() override;
  bool IsConnecting() override;
  // A socket is open, a connect runs or a reconnect is wanted: a stream is
  // there or on its way.
  bool StreamLive();
  // The stream description; true once a picture size is known.
  bool GetAVInfo(int* width, int* height, int* audio_format, int* bit_rate);
  bool StartThread();

  // One chunk of stream bytes. The caller holds the stream lock.
  virtual void DataHandler(const uint8_t* data, int count);
  // A complete video frame or audio payload; data lives only during the call.
  virtual void VideoFrameHandler(bool key_frame, int width, int height, const uint8_t* data,
                                 int size);
  virtual void AudioFrameHandler(int audio_format, int bit_rate, const uint8_t* data, int size);
  void DisconnectionHandler(bool by_error) override;

  void ResetStream(bool clear_picture);
  void ResetFrame();

  // The receive loop.
  int32_t ThreadBody(int32_t argument) override;

  // What the receive thread does with each chunk it reads: DataHandler under
  // the stream lock; an error raised while parsing restarts the stream as a
  // corrupt stream does, instead of ending the thread.
  void TakeChunk(const uint8_t* data, int count);

  void SetTimeouts(const NetworkTimeouts& timeouts);
  // The receive thread sleeps in its poll until bytes, the connection's end
  // or the idle time-out, instead of the 16 / 66 ms steps.
  void SetBlockingReceive(bool blocking) { blocking_receive.store(blocking); }
  bool ReconnectRequested() const { return reconnect_request.load() != 0; }

 protected:
  Semaphore stream_lock;
  NetworkTimeouts timeouts;
  std::atomic<int32_t> reconnect_request{0};
  // Notified when frames have been queued and when the stream ends.
  ChangeSignal stream_changed;
  bool frames_queued = false;             // by the frame handlers, since the last notice
  std::atomic<bool> reconnecting{false};  // the receive thread connects again
  std::atomic<bool> blocking_receive{false};
  uint64_t host_decisions = 0;  // counts ForgetReconnect; under the stream lock

 private:
  enum class PacketResult { kNeedMore, kTaken, kStreamError };

  // What is left of the idle time-out, for a blocking poll.
  int IdleWaitMs();

  void TakeHeaderBytes(const uint8_t* data, int count);
  void TakeBodyBytes(const uint8_t* data, int count);
  // One packet at the front of the body buffer.
  bool body_data_parser();
  // One packet at the front of [packet, packet + available).
  PacketResult ParsePacket(const uint8_t* packet, int available, int* used);
  void TakeStreamDescription(const uint8_t* header, const uint8_t* payload, int data_size);
  bool TakeVideoPacket(const uint8_t* header, const uint8_t* payload, int data_size);
  void DeliverVideoFrame(bool key_frame, uint8_t* frame, int size);
  void CompactBody();

  // Logs a corrupt stream and restarts it on a new connection.
  void StreamError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void RestartStream();
  void ReceiveLoopStep(int* empty_polls);
  // Connects again after a stream error, if that is still wanted.
  void Reconnect();
  void ForgetReconnect();  // stream lock held
  // The receive thread's own handle of the current connection.
  GSocket::SocketHandle WatchCurrentSocket();
  void ForgetWatchedSocket();
  // The watched connection is still the object's own (true when bytes are
  // fed in without one).
  bool FromCurrentConnection();

  SharedSocket watched;  // receive thread only

  // The stream buffers, one zeroed block of pages per object. The frame
  // buffer has room in front for the stream description, which a key frame
  // carries ahead of its own bytes.
  struct Buffers {
    uint8_t recv_buffer[kRecvBufferSize];
    char header_buffer[kHeaderBufferSize];
    uint8_t body_buffer[kBodyBufferSize];
    uint8_t vol_data[kVolDataSize];
    uint8_t frame_prefix[stream_format::kMaxPayload];
    uint8_t frame_buffer[kFrameBufferSize];
  };
  kit::platform::PageBlock buffer_pages;
  Buffers* buffers = nullptr;  // in buffer_pages

  bool header_mode = true;
  int header_size = 0;
  int body_read = 0;  // parsed bytes at the front of the body buffer
  int body_size = 0;  // bytes held in the body buffer, parsed ones included
  bool vol_received = false;
  int vol_data_size = 0;
  enum class FrameState { None = 0, Key = 1, Delta = 2 };  // the frame in assembly
  FrameState frame_state = FrameState::None;
  int frame_size = 0;
  bool key_frame_pending = false;
  bool delta_frame_pending = false;
  int video_width = 0;
  int video_height = 0;
  int audio_format = 0;
  int bit_rate = 0;
};

}  // namespace stravo
