#pragma once
// Send times of the simulated server's video frames, per stream, on a page
// shared between the server's child process (which writes them) and the
// benchmark (which reads them).
//
// The server runs in a child of the benchmark, linked with
// -Wl,--wrap=send: every send of a stream connection passes through
// __wrap_send, which notes the time at which each video frame is handed to
// the kernel. Streams are numbered in the order their connections started
// (the reply header is their first send); the benchmark connects its
// streams one after another, so stream i of the benchmark is stream i here.
#include <atomic>
#include <cstdint>

namespace scaling {

constexpr int kMaxStreams = 64;
constexpr int kMaxFrames = 2048;  // per stream and run

struct StreamStamps {
  std::atomic<int> sent{0};     // video frames sent so far
  int64_t sent_ns[kMaxFrames];  // steady-clock time of each (the first kMaxFrames)
};

struct SharedStamps {
  std::atomic<int> streams{0};
  StreamStamps stream[kMaxStreams];
};

// Maps the shared page (before fork); null on failure.
SharedStamps* MapSharedStamps();
void UnmapSharedStamps(SharedStamps* page);
// Where __wrap_send writes (set in the child).
void RecordSendsInto(SharedStamps* page);

int64_t SteadyNs();

}  // namespace scaling
