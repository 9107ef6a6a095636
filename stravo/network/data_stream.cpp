#include "network/data_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "foundation/exception.h"
#include "foundation/exception_manager.h"
#include "foundation/reports.h"
#include "kernel/clocks.h"
#include "kernel/sleep.h"

namespace stravo {
namespace {

using namespace stream_format;

constexpr int kServerPort = 80;
constexpr int kFastPollMs = 16;
constexpr int kSlowPollMs = 66;
constexpr int kFastPolls = 5;  // empty polls before the loop slows down
constexpr int kWaitStepMs = 66;
constexpr uint32_t kBeepHz = 625;
constexpr int kMessageSize = 1024;

// Bytes the packet at the front of held bytes still lacks before it can be
// parsed: up to the first payload byte while its header is incomplete, else
// up to its end (its size is known to be valid by then).
int MissingBytes(const uint8_t* packet, int held) {
  if (held <= kPacketHeaderSize) return kPacketHeaderSize + 1 - held;
  return kPacketHeaderSize + DataSize(packet) - held;
}

}  // namespace

SVS_DataStream::SVS_DataStream()
    : SimpleClientObject(kServerPort),
      ThreadedInst<SVS_DataStream>("SVS_DataStream: TI", "SVS_DataStream", "recv"),
      stream_lock("SVS_DataStream", true) {
  // Fresh pages: the block starts zeroed without touching them.
  if (!buffer_pages.Allocate(sizeof(Buffers))) throw std::bad_alloc();
  buffers = new (buffer_pages.data()) Buffers;
}

SVS_DataStream::~SVS_DataStream() { CloseSocket(); }

void SVS_DataStream::SetTimeouts(const NetworkTimeouts& new_timeouts) {
  SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
  timeouts = new_timeouts;
}

bool SVS_DataStream::StartThread() {
  Start();
  return true;
}

bool SVS_DataStream::StartStream(bool wait) {
  Send(kRequest, kRequestSize);
  if (!wait) return true;

  const int64_t start = kit::platform::MonotonicMilliseconds();
  for (;;) {
    int wait_ms;
    bool stream_gone;
    {
      SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
      if (video_width >= 1) return true;
      wait_ms = timeouts.stream_description_ms;
      // Closed with no reconnect to come: no description can arrive.
      stream_gone = !StreamLive();
    }
    if (stream_gone || kit::platform::MonotonicMilliseconds() - start > wait_ms) {
      Trace(TraceTopic::kStream, "Start channel to get video info time out!\n");
      return false;
    }
    kit::platform::Sleep(kWaitStepMs);
  }
}

// The socket is closed under the stream lock, as a stream error closes it:
// a stream error cannot slip in between and ask for a reconnect anew. A
// stream that was waiting for its reconnect ends as an open one does (its
// picture size and queued frames go), though no socket was open.
bool SVS_DataStream::Disconnect() {
  bool closed;
  bool interrupted;
  {
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    interrupted = reconnect_request.load() != 0;
    ForgetReconnect();
    closed = CloseSocket();
  }
  if (closed || interrupted) DisconnectionHandler(false);
  return closed;
}

bool SVS_DataStream::StreamLive() {
  return IsConnected() || IsConnecting() || reconnect_request.load() != 0;
}

// A reconnect counts as connecting only while it is still wanted.
bool SVS_DataStream::IsConnecting() {
  return SimpleClientObject::IsConnecting() ||
         (reconnecting.load() && reconnect_request.load() != 0);
}

// A disconnect is the host's decision (or the idle time-out's): a reconnect
// after a stream error is no longer wanted, nor one already under way.
void SVS_DataStream::ForgetReconnect() {
  reconnect_request.store(0);
  ++host_decisions;
}

// The request flag stays set while the connect runs, so that a host waiting
// for the description goes on waiting. The new socket is kept only if no
// disconnect or connect of the host's came meanwhile: the host's decision
// stands over a reconnect already under way.
void SVS_DataStream::Reconnect() {
  uint64_t decisions;
  {
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    if (reconnect_request.load() == 0) return;
    decisions = host_decisions;
  }
  char server[kServerNameSize];
  CopyServerName(server, sizeof(server));
  reconnecting.store(true);
  const GSocket::SocketHandle s =
      server[0] != '\0' ? GSocket::Connect(server, GetPort()) : GSocket::kInvalidSocket;
  bool adopted = false;
  {
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    if (host_decisions == decisions) {
      adopted = s != GSocket::kInvalidSocket && AdoptSocket(s);
      reconnect_request.store(0);
      // Sent while the lock keeps a host's disconnect from closing the
      // socket: no request goes out once the host has decided, nor through a
      // descriptor number that a close has freed. A dead connection is found
      // by the receive loop, as after any request.
      if (adopted) GSocket::Send(s, kRequest, kRequestSize);
    }
  }
  reconnecting.store(false);
  if (!adopted) {
    if (s != GSocket::kInvalidSocket) GSocket::Close(s);
    stream_changed.Notify();
    return;
  }
  ConnectionHandler();
}

bool SVS_DataStream::GetAVInfo(int* width, int* height, int* format, int* rate) {
  SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
  if (width != nullptr) *width = video_width;
  if (height != nullptr) *height = video_height;
  if (format != nullptr) *format = audio_format;
  if (rate != nullptr) *rate = bit_rate;
  return video_width > 0;
}

void SVS_DataStream::VideoFrameHandler(bool, int, int, const uint8_t*, int) {}

void SVS_DataStream::AudioFrameHandler(int, int, const uint8_t*, int) {}

void SVS_DataStream::DisconnectionHandler(bool by_error) {
  Trace(TraceTopic::kConnection, "SVS_DataStream::DisconnectionHandler()\n");
  SimpleClientObject::DisconnectionHandler(by_error);
  {
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    ResetStream(true);
    reconnect_request.store(0);
  }
  stream_changed.Notify();
}

// Only the bytes in use are cleared: the rest of each buffer is still zero.
void SVS_DataStream::ResetStream(bool clear_picture) {
  header_mode = true;
  std::memset(buffers->header_buffer, 0, static_cast<size_t>(header_size));
  std::memset(buffers->body_buffer, 0, static_cast<size_t>(body_size));
  std::memset(buffers->vol_data, 0, static_cast<size_t>(vol_data_size));
  header_size = 0;
  body_read = 0;
  body_size = 0;
  vol_data_size = 0;
  vol_received = false;
  ResetFrame();
  if (clear_picture) {
    video_width = 0;
    video_height = 0;
  }
}

// The frame buffer is not cleared: only its first frame_size bytes are ever
// read, and clearing them would be one more pass over every frame.
void SVS_DataStream::ResetFrame() {
  frame_state = FrameState::None;
  frame_size = 0;
  key_frame_pending = false;
  delta_frame_pending = false;
}

int32_t SVS_DataStream::ThreadBody(int32_t) {
  int empty_polls = 0;
  while (!IsStopRequested()) ReceiveLoopStep(&empty_polls);
  Disconnect();
  ForgetWatchedSocket();
  return 0;
}

void SVS_DataStream::ReceiveLoopStep(int* empty_polls) {
  const GSocket::SocketHandle s = WatchCurrentSocket();
  if (s == GSocket::kInvalidSocket) {
    Reconnect();
    kit::platform::Sleep(kSlowPollMs);
    return;
  }

  // Waiting inside the poll instead of sleeping before it: bytes are parsed
  // the moment they arrive, and an idle stream still costs no processor.
  // A host that asked for it has the poll wait until the idle time-out is
  // due: a disconnect or a stop (which always comes with one) shuts the
  // socket down, which ends the poll at once.
  const int wait_ms = blocking_receive.load()     ? IdleWaitMs()
                      : *empty_polls < kFastPolls ? kFastPollMs
                                                  : kSlowPollMs;
  switch (GSocket::WaitReadCondition(s, wait_ms)) {
    case -1:
      *empty_polls = 0;
      DropSocket(watched);
      break;
    case 0: {
      ++*empty_polls;
      const int64_t idle = kit::platform::MonotonicMilliseconds() - LastActivity();
      if (idle > timeouts.idle_ms) {
        Trace(TraceTopic::kConnection, "Auto disconnection for idle network traffic\n");
        Disconnect();
      }
      break;
    }
    default: {
      *empty_polls = 0;
      // Closed meanwhile, by another thread or by a stream error: whoever
      // closed it has done the rest.
      if (!FromCurrentConnection()) break;
      int count = 0;
      // Just polled readable: one read, and only the bytes read are looked at.
      if (!GSocket::ReceiveReady(s, buffers->recv_buffer, kRecvBufferSize, &count)) {
        DropSocket(watched);
        break;
      }
      TakeChunk(buffers->recv_buffer, count);
      // A full buffer says that more is waiting: read on while it comes,
      // without a poll before each read. The poll above sees the rest (the
      // end of the stream included).
      while (count == kRecvBufferSize && !IsStopRequested() && FromCurrentConnection()) {
        count = GSocket::ReceiveWaiting(s, buffers->recv_buffer, kRecvBufferSize);
        if (count > 0) TakeChunk(buffers->recv_buffer, count);
      }
      break;
    }
  }
}

int SVS_DataStream::IdleWaitMs() {
  int64_t idle_ms;
  {
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    idle_ms = timeouts.idle_ms;
  }
  const int64_t left = idle_ms - (kit::platform::MonotonicMilliseconds() - LastActivity());
  // A millisecond past the due time, so that the empty poll finds it passed.
  return static_cast<int>(std::clamp<int64_t>(left + 1, 1, 24 * 3600 * 1000));
}

// Other threads close the data socket whenever they disconnect. The receive
// thread polls and reads a duplicate of it instead, which a close elsewhere
// cannot turn into some other file's descriptor; the close elsewhere shuts
// the connection down, so the duplicate reads its end at once.
GSocket::SocketHandle SVS_DataStream::WatchCurrentSocket() {
  const uint64_t generation = SocketGeneration();
  if (GetSocket() == GSocket::kInvalidSocket) {
    ForgetWatchedSocket();
    return GSocket::kInvalidSocket;
  }
  if (watched.duplicate == GSocket::kInvalidSocket || watched.generation != generation) {
    ForgetWatchedSocket();
    watched = ShareSocket();
  }
  return watched.duplicate;
}

bool SVS_DataStream::FromCurrentConnection() {
  if (watched.duplicate == GSocket::kInvalidSocket) return true;  // bytes fed in directly
  return SocketGeneration() == watched.generation && GetSocket() == watched.socket;
}

void SVS_DataStream::ForgetWatchedSocket() {
  if (watched.duplicate != GSocket::kInvalidSocket) close(watched.duplicate);
  watched = SharedSocket{};
}

// A chunk read just before another thread closed the connection belongs
// to no stream any more: parsed, it would restart a stream that the host
// has ended, or feed the next connection's parser. Checked under the stream
// lock, under which every disconnect closes the socket.
void SVS_DataStream::TakeChunk(const uint8_t* data, int count) {
  try {
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    if (!FromCurrentConnection()) return;
    TouchActivity();
    DataHandler(data, count);
  } catch (const Exception&) {
    // The exception has written its line to the exception log. Going on
    // with this stream is pointless; a fresh one may be sound.
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    if (FromCurrentConnection()) RestartStream();
  } catch (const std::bad_alloc&) {
    // Logged by the allocation-failure handler; the stream restarts the same way.
    SemaphoreLock lock(stream_lock, __FILE__, __LINE__);
    if (FromCurrentConnection()) RestartStream();
  }
  // Once per chunk rather than per frame: a host asleep in OXC_WaitForData
  // is woken once for the frames of a chunk, all queued by now.
  if (frames_queued) {
    frames_queued = false;
    stream_changed.Notify();
  }
}

void SVS_DataStream::DataHandler(const uint8_t* data, int count) {
  if (header_mode)
    TakeHeaderBytes(data, count);
  else
    TakeBodyBytes(data, count);
}

void SVS_DataStream::TakeHeaderBytes(const uint8_t* data, int count) {
  if (header_size + count > kHeaderBufferSize) {
    Trace(TraceTopic::kStream, "Header buffer overflow!!!\n");
    RaiseProgramBug(__FILE__, __LINE__, "header_size+count<=32768");
  }
  char* header = buffers->header_buffer;
  std::memcpy(header + header_size, data, static_cast<size_t>(count));
  header_size += count;

  // The header is text: the search stops at its end or at a zero byte.
  const char* text_end = header + strnlen(header, static_cast<size_t>(header_size));
  const char* found =
      std::search(static_cast<const char*>(header), text_end, kHeaderEnd, kHeaderEnd + 4);
  if (found == text_end) return;

  header_mode = false;
  const int header_length = static_cast<int>(found - header) + 4;
  const int rest = header_size - header_length;
  if (rest <= 0) return;
  Trace(TraceTopic::kStream, "Should move the remaining data, header load size: %d\n", header_size);
  std::memcpy(buffers->body_buffer, header + header_length, static_cast<size_t>(rest));
  body_read = 0;
  body_size = rest;
  // Only the first packet now; the others wait for the next chunk.
  body_data_parser();
  CompactBody();
}

// Packets are parsed where they lie: in the body buffer while it holds any,
// then straight from the chunk. Only a packet cut by the chunk's end is
// copied, to wait in the body buffer for the rest of its bytes.
void SVS_DataStream::TakeBodyBytes(const uint8_t* data, int count) {
  if (body_size - body_read + count > kBodyBufferSize) {
    Trace(TraceTopic::kStream, "Body buffer overflow!!!\n");
    RaiseProgramBug(__FILE__, __LINE__, "body_size+count<=65536");
  }
  uint8_t* body = buffers->body_buffer;
  int used = 0;
  while (body_read < body_size) {
    if (body_data_parser()) continue;
    if (header_mode) return;  // a stream error restarted the stream
    if (used == count) break;
    const int take = std::min(MissingBytes(body + body_read, body_size - body_read), count - used);
    std::memcpy(body + body_size, data + used, static_cast<size_t>(take));
    body_size += take;
    used += take;
  }
  CompactBody();

  if (body_size == 0) {
    while (used < count) {
      int packet_size = 0;
      const PacketResult result = ParsePacket(data + used, count - used, &packet_size);
      if (result == PacketResult::kStreamError) return;
      if (result == PacketResult::kNeedMore) break;
      used += packet_size;
    }
  }
  std::memcpy(body + body_size, data + used, static_cast<size_t>(count - used));
  body_size += count - used;
}

void SVS_DataStream::CompactBody() {
  if (body_read == 0) return;
  uint8_t* body = buffers->body_buffer;
  const int held = body_size - body_read;
  std::memmove(body, body + body_read, static_cast<size_t>(held));
  std::memset(body + held, 0, static_cast<size_t>(body_read));
  body_size = held;
  body_read = 0;
}

bool SVS_DataStream::body_data_parser() {
  int used = 0;
  if (ParsePacket(buffers->body_buffer + body_read, body_size - body_read, &used) !=
      PacketResult::kTaken)
    return false;
  body_read += used;
  return true;
}

SVS_DataStream::PacketResult SVS_DataStream::ParsePacket(const uint8_t* packet, int available,
                                                         int* used) {
  if (available <= kPacketHeaderSize) return PacketResult::kNeedMore;
  if (!HasPacketId(packet)) {
    StreamError("header id incorrect: (%02x%02x%02x%02x)!", packet[0], packet[1], packet[2],
                packet[3]);
    return PacketResult::kStreamError;
  }
  const int data_size = DataSize(packet);
  if (data_size < kMinPayload || data_size > kMaxPayload) {
    StreamError("Wrong data size: %d", data_size);
    return PacketResult::kStreamError;
  }
  if (available < kPacketHeaderSize + data_size) return PacketResult::kNeedMore;

  const uint8_t* payload = packet + kPacketHeaderSize;
  if (!vol_received)
    TakeStreamDescription(packet, payload, data_size);
  else if (IsAudio(packet))
    AudioFrameHandler(audio_format, bit_rate, payload, data_size);
  else if (!TakeVideoPacket(packet, payload, data_size))
    return PacketResult::kStreamError;
  *used = kPacketHeaderSize + data_size;
  return PacketResult::kTaken;
}

void SVS_DataStream::TakeStreamDescription(const uint8_t* header, const uint8_t* payload,
                                           int data_size) {
  if (!HasControlData(header)) RaiseRuntimeError(__FILE__, __LINE__, "has_control_data");
  audio_format = AudioFormat(header);
  bit_rate = BitRate(header);
  ResetFrame();
  vol_received = true;
  std::memcpy(buffers->vol_data, payload, static_cast<size_t>(data_size));
  vol_data_size = data_size;
  const Resolution& resolution = ResolutionOf(header[kFrameInfoOffset]);
  if (resolution.width > 0) {
    video_width = resolution.width;
    video_height = resolution.height;
  }
  Trace(TraceTopic::kStream, "VOL: data size: %d, Resolution: %s, Audio Format: %s, Bit Rate: %s\n",
        data_size, resolution.name, AudioFormatName(audio_format), BitRateName(bit_rate));
}

bool SVS_DataStream::TakeVideoPacket(const uint8_t* header, const uint8_t* payload, int data_size) {
  const uint8_t info = header[kFrameInfoOffset];
  const bool control = HasControlData(header);
  const bool key = control && (info & kDeltaFrameBit) == 0;
  const bool last = control && (info & kLastPacketBit) != 0;
  uint8_t* frame = buffers->frame_buffer;

  if (frame_state == FrameState::None) {
    frame_state = key ? FrameState::Key : FrameState::Delta;
    key_frame_pending = key;
    delta_frame_pending = !key;
  } else if (frame_size + data_size > kFrameBufferSize) {
    StreamError("SVS_DataStream::body_data_parser(): frame buffer over flow!!!");
    return false;
  }
  std::memcpy(frame + frame_size, payload, static_cast<size_t>(data_size));
  frame_size += data_size;
  if (last) {
    DeliverVideoFrame(frame_state == FrameState::Key, frame, frame_size);
    ResetFrame();
  }
  return true;
}

void SVS_DataStream::DeliverVideoFrame(bool key_frame, uint8_t* frame, int size) {
  if (vol_data_size <= 0 || size <= 0)
    RaiseRuntimeError(__FILE__, __LINE__, "vol_data_size>0 && data_size>0");
  if (video_width <= 0 || video_height <= 0)
    RaiseRuntimeError(__FILE__, __LINE__, "video_width>0 && video_height>0");
  if (!key_frame) {
    VideoFrameHandler(false, video_width, video_height, frame, size);
    return;
  }
  // The frame buffer keeps room in front for the description (at most one
  // packet's payload), so a key frame needs no buffer of its own.
  uint8_t* start = frame - vol_data_size;
  std::memcpy(start, buffers->vol_data, static_cast<size_t>(vol_data_size));
  VideoFrameHandler(true, video_width, video_height, start, vol_data_size + size);
}

void SVS_DataStream::StreamError(const char* format, ...) {
  char message[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  LogException("%s", message);
  RestartStream();
}

// Runs with the stream lock held: the socket is closed without the
// disconnection handler (which takes that lock), and the receive thread
// connects again once it finds no socket.
void SVS_DataStream::RestartStream() {
  kit::platform::Beep(kBeepHz, static_cast<uint32_t>(timeouts.beep_ms));
  kit::platform::Beep(kBeepHz, static_cast<uint32_t>(timeouts.beep_ms));
  CloseSocket();
  ResetStream(false);
  reconnect_request.store(1);
  kit::platform::Sleep(static_cast<uint32_t>(timeouts.stream_error_pause_ms));
}

}  // namespace stravo
