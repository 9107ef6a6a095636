#include "control/stream_counters.h"

#include <iterator>

#include "control/drop_trace.h"

namespace vistrel {
namespace {

// One row per kind of drop: its name in the trace, and its limiter.
struct DropRow {
  const char* what;
  DropTraceLimiter limiter;
};
DropRow drop_rows[] = {
    {"video frame refused by the frame ring", {}},
    {"video frames dropped, too many waiting", {}},
    {"video frame did not decode", {}},
    {"audio block refused by the sound output", {}},
    {"exception caught in the fetch thread", {}},
    {"exception caught in the display thread", {}},
    {"frames dropped by the stream library's queue", {}},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(drop_rows) == kDropKinds);

}  // namespace

void StreamCounters::Dropped(Drop kind, const char* detail, uint64_t count) {
  const int index = static_cast<int>(kind);
  drops_[index] += count;
  TraceDrop(drop_rows[index].limiter, drop_rows[index].what, detail, count);
}

ZelVSStreamCounters StreamCounters::Snapshot() const {
  ZelVSStreamCounters out{};
  out.video_frames = video_frames;
  out.key_frames = key_frames;
  out.audio_payloads = audio_payloads;
  out.bytes = bytes;
  out.stream_starts = stream_starts;
  out.pictures_decoded = pictures_decoded;
  out.pictures_drawn = pictures_drawn;
  out.ring_refused = dropped(Drop::kRingRefused);
  out.ring_flushed = dropped(Drop::kRingFlushed);
  out.decode_failed = dropped(Drop::kDecodeFailed);
  out.audio_refused = dropped(Drop::kAudioRefused);
  out.fetch_exceptions = dropped(Drop::kFetchException);
  out.display_exceptions = dropped(Drop::kDisplayException);
  out.queue_dropped = dropped(Drop::kQueueDropped);
  return out;
}

}  // namespace vistrel
