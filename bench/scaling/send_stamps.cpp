#include "send_stamps.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);

namespace scaling {
namespace {

SharedStamps* g_page = nullptr;
std::mutex g_mutex;
// Socket -> stream number; -1: the stream description (not a frame) is next.
struct Seen {
  int stream;
  bool description_sent;
  size_t unsent;  // bytes of a frame whose send returned early: their sends are no new frame
};
std::unordered_map<int, Seen>* g_streams = nullptr;

constexpr char kReplyStart[] = "HTTP/1.1 200";

// A send that starts with a video packet header (00 00 01 A5, bit 0 of the
// fifth byte clear) carries one whole video frame, or the description.
bool StartsVideoPacket(const unsigned char* p, size_t n) {
  return n >= 16 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xA5 && (p[4] & 1) == 0;
}

// After the send: `sent` is what it returned, `at` the time before it.
void Note(int fd, const void* data, size_t size, ssize_t sent, int64_t at) {
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t taken = sent > 0 ? static_cast<size_t>(sent) : 0;
  std::lock_guard lock(g_mutex);
  if (size >= sizeof kReplyStart - 1 && std::memcmp(p, kReplyStart, sizeof kReplyStart - 1) == 0) {
    const int n = g_page->streams.fetch_add(1);
    (*g_streams)[fd] = {n, false, 0};
    return;
  }
  auto it = g_streams->find(fd);
  if (it == g_streams->end() || it->second.stream >= kMaxStreams) return;
  if (it->second.unsent > 0) {
    it->second.unsent -= std::min(it->second.unsent, taken);
    return;
  }
  if (!StartsVideoPacket(p, size)) return;
  it->second.unsent = size - taken;
  if (!it->second.description_sent) {
    it->second.description_sent = true;
    return;
  }
  StreamStamps& s = g_page->stream[it->second.stream];
  const int i = s.sent.load();
  if (i < kMaxFrames) s.sent_ns[i] = at;
  s.sent.store(i + 1);
}

}  // namespace

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SharedStamps* MapSharedStamps() {
  void* p = mmap(nullptr, sizeof(SharedStamps), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) SharedStamps;
}

void UnmapSharedStamps(SharedStamps* page) {
  if (page) munmap(page, sizeof(SharedStamps));
}

void RecordSendsInto(SharedStamps* page) {
  g_streams = new std::unordered_map<int, Seen>;
  g_page = page;
}

}  // namespace scaling

// The stamp is taken before the bytes go to the kernel; on loopback they are
// readable by the peer as the call returns.
extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
  if (!scaling::g_page) return __real_send(fd, data, size, flags);
  const int64_t at = scaling::SteadyNs();
  const ssize_t sent = __real_send(fd, data, size, flags);
  scaling::Note(fd, data, size, sent, at);
  return sent;
}
