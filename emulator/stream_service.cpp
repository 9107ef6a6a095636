// The audio/video stream: reply header, stream description, then video
// frames and audio payloads as the producer makes them, with the stream
// faults applied on the way out.
#include <string>

#include "emulator/packetizer.h"
#include "emulator/server_core.h"

namespace emulator {
namespace {

constexpr std::string_view kReplyHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
constexpr int kItemWaitMs = 50;

FrameDamage DamageFrom(const Faults& f) {
  FrameDamage d;
  d.bad_header_id = f.bad_header_id;
  d.data_size_zero = f.data_size_zero;
  d.data_size_1025 = f.data_size_1025;
  d.oversized = f.oversized_frame;
  d.cut_half = f.close_mid_frame;
  return d;
}

// Keeps the connection without sending until the peer leaves.
void Idle(Connection& c) {
  std::string ignored;
  while (c.ReadSome(ignored, kMaxLine, std::chrono::milliseconds(kItemWaitMs))) {
  }
}

struct ViewerCount {
  explicit ViewerCount(std::atomic<int>& n) : n_(n) { ++n_; }
  ~ViewerCount() { --n_; }
  std::atomic<int>& n_;
};

}  // namespace

void RunStream(ServerCore& core, Connection& c, uint64_t) {
  if (core.stream_clients.load() >=
      core.state.GetInt("system.maxviewers", core.options.max_viewers))
    return;
  ViewerCount viewer(core.stream_clients);
  if (!c.Send(kReplyHeader)) return;
  if (core.faults().no_stream_description) return Idle(c);

  std::unique_ptr<Subscription> feed = core.media.Join();
  std::string out;
  const StreamDescription& d = feed->description();
  AppendDescription(out, d.resolution_code, d.audio_law, d.audio_bit_rate, feed->headers(),
                    !core.faults().description_without_control);
  if (!c.Send(out)) return;

  bool stalled = false;
  MediaItem item;
  std::string ignored;
  while (c.ReadSome(ignored, kMaxLine, std::chrono::milliseconds(0))) {
    Faults f = core.faults();
    if (f.stall_stream) {
      stalled = true;
      feed->Restart();
      if (!core.Pause(std::chrono::milliseconds(kItemWaitMs))) return;
      continue;
    }
    if (stalled) {
      stalled = false;
      feed->Restart();
    }
    if (!feed->Next(item, kItemWaitMs)) continue;
    out.clear();
    FrameDamage damage;
    if (item.audio) {
      AppendAudio(out, *item.data);
    } else {
      damage = DamageFrom(f);
      AppendVideoFrame(out, *item.data, item.key, damage);
    }
    if (!item.audio)
      ++core.video_frames;  // counted first, so a client never sees more than the count
    if (!c.Send(out)) return;
    if (damage.cut_half) return;
  }
}

}  // namespace emulator
