#include "network/video_server.h"

#include <chrono>
#include <cstring>
#include <new>

#include "foundation/exception.h"

namespace stravo {
namespace {

constexpr int kServerPort = 80;

// A copy of size bytes, or null when memory is short (the frame is then
// dropped; the allocation failure is already logged).
std::unique_ptr<uint8_t[]> CopyBytes(const uint8_t* data, int size) {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (copy) std::memcpy(copy.get(), data, static_cast<size_t>(size));
  return copy;
}

}  // namespace

SorvanVideoServer::SorvanVideoServer() : queue_lock("queue_s", true) {}

SorvanVideoServer::~SorvanVideoServer() {
  SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
  EmptyQueue();
}

bool SorvanVideoServer::IsConnecting() {
  return SVS_DataStream::IsConnecting() || command_conn.IsConnecting();
}

void SorvanVideoServer::DisconnectionHandler(bool by_error) {
  SVS_DataStream::DisconnectionHandler(by_error);
  SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
  EmptyQueue();
  wait_for_key_frame = true;
  skipping_after_flush = false;
}

void SorvanVideoServer::EmptyQueue() { queue.clear(); }

// The frame's bytes are copied before the queue lock is taken, so that the
// caller's thread, draining the queue, never waits for that copy.
void SorvanVideoServer::VideoFrameHandler(bool key_frame, int width, int height,
                                          const uint8_t* data, int size) {
  AVFrame frame{AVFrame::kVideo, key_frame, width, height, 0, size, CopyBytes(data, size)};
  if (!frame.data) return;
  {
    SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
    if (wait_for_key_frame && !key_frame) {
      if (skipping_after_flush) queue_drops.fetch_add(1);
      return;
    }
    wait_for_key_frame = false;
    skipping_after_flush = false;
    queue.push_back(std::move(frame));
    if (static_cast<int>(queue.size()) > kQueueLimit) {
      // The caller has fallen behind: drop the backlog and restart the
      // caller's decoder at the next key frame.
      queue_drops.fetch_add(queue.size());
      EmptyQueue();
      wait_for_key_frame = true;
      skipping_after_flush = true;
      return;
    }
  }
  frames_queued = true;
}

void SorvanVideoServer::AudioFrameHandler(int, int, const uint8_t* data, int size) {
  AVFrame frame{AVFrame::kAudio, false, 0, 0, kAudioSampleRate, size, CopyBytes(data, size)};
  if (!frame.data) return;
  {
    SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
    if (static_cast<int>(queue.size()) >= kQueueLimit) {
      queue_drops.fetch_add(1);
      return;
    }
    queue.push_back(std::move(frame));
  }
  frames_queued = true;
}

bool SorvanVideoServer::WaitForData(int timeout_ms) {
  const auto deadline = ChangeSignal::Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const uint64_t seen = stream_changed.Count();
    if (interrupt_requested.exchange(false)) return GetFrameQueueSize() > 0;
    if (GetFrameQueueSize() > 0) return true;
    if (!StreamLive()) return false;
    if (timeout_ms < 0)
      stream_changed.Wait(seen);
    else if (!stream_changed.WaitUntil(seen, deadline))
      return GetFrameQueueSize() > 0;
  }
}

void SorvanVideoServer::InterruptWait() {
  interrupt_requested.store(true);
  stream_changed.Notify();
}

int SorvanVideoServer::GetFrameQueueSize() {
  SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
  return static_cast<int>(queue.size());
}

// The oldest frame leaves the queue under the lock; its bytes are copied to
// the caller and freed after the lock is released, so that the receive
// thread never waits for them.
bool SorvanVideoServer::GetAudioVideoData(int* type, bool* key_frame, int* width, int* height,
                                          int* sample_rate, int* size,
                                          unsigned char* data_buffer_ptr, int buffer_size) {
  AVFrame taken;
  {
    SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
    if (data_buffer_ptr == nullptr || buffer_size <= 0)
      RaiseRuntimeError(__FILE__, __LINE__, "data_buffer_ptr!=NULL && buffer_size>0");
    if (queue.empty()) {
      if (size != nullptr) *size = 0;
      return false;
    }
    const AVFrame& oldest = queue.front();
    if (type != nullptr) *type = oldest.type;
    if (key_frame != nullptr) *key_frame = oldest.key_frame;
    if (width != nullptr) *width = oldest.width;
    if (height != nullptr) *height = oldest.height;
    if (sample_rate != nullptr) *sample_rate = oldest.sample_rate;
    if (size != nullptr) *size = oldest.size;
    if (buffer_size < oldest.size) return false;
    taken = std::move(queue.front());
    queue.pop_front();
  }
  std::memcpy(data_buffer_ptr, taken.data.get(), static_cast<size_t>(taken.size));
  return true;
}

void SorvanVideoServer::GetMACInfo(unsigned char* mac) const {
  if (mac != nullptr) std::memcpy(mac, command_conn.Mac().data(), command_conn.Mac().size());
}

void SorvanVideoServer::SetTimeouts(const NetworkTimeouts& new_timeouts) {
  SVS_DataStream::SetTimeouts(new_timeouts);
  command_conn.SetTimeouts(new_timeouts);
}

bool SorvanVideoServer::ConnectToServer(const char* address, const char* user, const char* password,
                                        OXC_ErrorCode* error) {
  // The host's connect replaces whatever the object was doing, a reconnect
  // after a stream error included (Connect would close an open connection
  // first anyway). The failures below disconnect, so a failed connect
  // leaves the object idle.
  Disconnect();
  const auto fail = [this, error](OXC_ErrorCode code) {
    if (error != nullptr) *error = code;
    stream_changed.Notify();  // for a host thread waiting for data meanwhile
    return false;
  };
  if (!Connect(address)) return fail(OXC_ErrConnect);

  command_conn.SetPort(kServerPort);
  bool logged_in = command_conn.Connect(address);
  if (logged_in) {
    logged_in = command_conn.Login(user, password);
    command_conn.Disconnect();
  }
  if (!logged_in) {
    Disconnect();
    return fail(OXC_ErrLogin);
  }

  if (!StartStream(true)) {
    Disconnect();
    return fail(OXC_ErrStream);
  }
  if (error != nullptr) *error = OXC_ErrNone;
  return true;
}

void SorvanVideoServer::Shutdown() {
  {
    SemaphoreLock lock(queue_lock, __FILE__, __LINE__);
    wait_for_key_frame = true;
  }
  Disconnect();
  RequestStop();
  Join();
  SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
  ResetStream(true);
  reconnect_request.store(0);
}

}  // namespace stravo
