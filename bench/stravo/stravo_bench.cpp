// Stravo benchmarks: the stream parser beside memcpy, stream delivery beside
// a bare socket, frame delivery latency over loopback, and resident memory
// per connected server object.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "interface/core_api.h"
#include "network/data_stream.h"
#include "network/video_server.h"
#include "scripted_peer.h"
#include "stravo.h"
#include "stream_builder.h"
#include "stream_sample.h"

// Every malloc of this program's own code (the library's operator new ends
// in malloc) is counted, to show what the parser allocates per packet.
static std::atomic<long> g_mallocs{0};
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(size);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChunk = stravo::SVS_DataStream::kRecvBufferSize;

const std::string& Sample() {
  static const std::string bytes = stravo_bench::SampleStream(16);  // about 4 MB
  return bytes;
}

long PacketsIn(const std::string& bytes) {
  long packets = 0;
  for (size_t at = 0; at + 16 <= bytes.size(); ++packets)
    at += 16 + stravo::stream_format::DataSize(reinterpret_cast<const uint8_t*>(bytes.data() + at));
  return packets;
}

class CountingStream : public stravo::SVS_DataStream {
 public:
  void VideoFrameHandler(bool, int, int, const uint8_t*, int) override { ++frames; }
  void AudioFrameHandler(int, int, const uint8_t*, int) override { ++frames; }
  long frames = 0;
};

template <class Stream>
void StartStream(Stream& stream) {
  const std::string start = stravo_test::kReplyHeader;
  stream.TakeChunk(reinterpret_cast<const uint8_t*>(start.data()), static_cast<int>(start.size()));
  const std::string description = stravo_test::Description(2);
  stream.TakeChunk(reinterpret_cast<const uint8_t*>(description.data()),
                   static_cast<int>(description.size()));
}

template <class Stream>
void FeedSample(Stream& stream, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const int size = static_cast<int>(std::min<size_t>(kChunk, bytes.size() - at));
    stream.TakeChunk(reinterpret_cast<const uint8_t*>(bytes.data() + at), size);
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Parser and memcpy over the same bytes, alternately in every iteration; the
// iteration time is the parser's.
template <class Stream>
void ParserBesideMemcpy(benchmark::State& state, bool drain) {
  const std::string& bytes = Sample();
  std::vector<char> copy(bytes.size());
  std::vector<unsigned char> frame(200000);
  Stream stream;
  StartStream(stream);
  double parser_seconds = 0, memcpy_seconds = 0;
  long mallocs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (size_t at = 0; at < bytes.size(); at += kChunk)
      std::memcpy(copy.data() + at, bytes.data() + at, std::min<size_t>(kChunk, bytes.size() - at));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    memcpy_seconds += Seconds(Clock::now() - start);

    const long mallocs_before = g_mallocs.load();
    start = Clock::now();
    FeedSample(stream, bytes);
    if constexpr (std::is_same_v<Stream, stravo::SorvanVideoServer>) {
      if (drain)
        while (stream.GetAudioVideoData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        frame.data(), static_cast<int>(frame.size()))) {
        }
    }
    const double elapsed = Seconds(Clock::now() - start);
    mallocs += g_mallocs.load() - mallocs_before;
    parser_seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  const double total = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["memcpy_GBps"] = total / memcpy_seconds / 1e9;
  state.counters["parser_GBps"] = total / parser_seconds / 1e9;
  state.counters["ratio"] = memcpy_seconds / parser_seconds;
  state.counters["mallocs_per_packet"] =
      static_cast<double>(mallocs) / static_cast<double>(PacketsIn(bytes) * state.iterations());
}

void BM_DataHandler_NoQueue(benchmark::State& state) {
  ParserBesideMemcpy<CountingStream>(state, false);
}
BENCHMARK(BM_DataHandler_NoQueue)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DataHandler_QueueAndDrain(benchmark::State& state) {
  ParserBesideMemcpy<stravo::SorvanVideoServer>(state, true);
}
BENCHMARK(BM_DataHandler_QueueAndDrain)->UseManualTime()->Unit(benchmark::kMillisecond);

// Connects a server object to the peer and returns the stream connection.
std::shared_ptr<stravo_test::PeerConnection> ConnectToPeer(stravo::SorvanVideoServer& server,
                                                           stravo_test::ScriptedPeer& peer) {
  auto connected = std::async(std::launch::async, [&] {
    return server.ConnectToServer(peer.address().c_str(), "admin", "admin", nullptr);
  });
  auto stream = peer.NextStream();
  if (!stream) return nullptr;
  stream->Send(stravo_test::kReplyHeader + stravo_test::Description(2));
  return connected.get() ? stream : nullptr;
}

// A server object that notes when each video frame enters its queue. The
// measuring thread sleeps on that note: a thread spinning for the frame
// would hold on to the processor that the receive thread needs.
class TimedServer : public stravo::SorvanVideoServer {
 public:
  void VideoFrameHandler(bool key, int width, int height, const uint8_t* data, int size) override {
    SorvanVideoServer::VideoFrameHandler(key, width, height, data, size);
    queued_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    queued_at.notify_one();
  }
  std::atomic<Clock::rep> queued_at{0};
};

// From the peer's send of a frame's bytes (the clock is read just before the
// send, so the send itself counts) to the frame being in the queue.
void BM_DeliveryLatency(benchmark::State& state) {
  stravo_test::ScriptedPeer peer;
  TimedServer server;
  server.StartThread();
  auto stream = ConnectToPeer(server, peer);
  if (!stream) {
    server.Shutdown();
    return state.SkipWithError("connect failed");
  }
  std::vector<unsigned char> buffer(100000);
  const std::string key = stravo_test::VideoFrame(true, stravo_test::Pattern(48000));
  const std::string delta = stravo_test::VideoFrame(false, stravo_test::Pattern(8000));
  std::vector<double> micros;
  bool first = true;
  for (auto _ : state) {
    server.queued_at.store(0);
    const auto sent = Clock::now();
    stream->Send(first ? key : delta);
    server.queued_at.wait(0, std::memory_order_acquire);
    const Clock::rep queued = server.queued_at.load(std::memory_order_acquire);
    micros.push_back(
        std::chrono::duration<double, std::micro>(Clock::duration(queued) - sent.time_since_epoch())
            .count());
    server.GetAudioVideoData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, buffer.data(),
                             static_cast<int>(buffer.size()));
    first = false;
    // The server sends 25 frames a second; with a pause the receive thread
    // waits in its slower poll between frames, as it does in real use.
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  server.Shutdown();
}
BENCHMARK(BM_DeliveryLatency)->Arg(0)->Arg(40)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The machine's floor for the figures above: a thread blocked in poll on a
// socket, woken by a send of the same 8 KB, with nothing else to do.
void BM_PollWakeBaseline(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return state.SkipWithError("socketpair");
  std::atomic<Clock::rep> woken{0};
  std::thread reader([&] {
    std::vector<char> buffer(16384);
    for (;;) {
      pollfd entry{pair[1], POLLIN, 0};
      if (poll(&entry, 1, 66) <= 0) continue;
      if (recv(pair[1], buffer.data(), buffer.size(), 0) <= 0) return;
      woken.store(Clock::now().time_since_epoch().count());
      woken.notify_one();
    }
  });
  const std::string bytes(8128, 'x');
  std::vector<double> micros;
  for (auto _ : state) {
    woken.store(0);
    const auto sent = Clock::now();
    send(pair[0], bytes.data(), bytes.size(), 0);
    woken.wait(0);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::duration(woken.load()) -
                                                               sent.time_since_epoch())
                         .count());
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
  }
  shutdown(pair[0], SHUT_RDWR);
  reader.join();
  close(pair[0]);
  close(pair[1]);
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_PollWakeBaseline)->Arg(0)->Arg(40)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Frames (video frames and audio payloads) that the stream delivers.
long FramesIn(const std::string& bytes) {
  long frames = 0;
  for (size_t at = 0; at + 16 <= bytes.size();) {
    const auto* packet = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const bool audio = (packet[4] & 1) != 0;
    const bool last = (packet[8] & 1) != 0 && (packet[9] & 0x80) != 0;
    if (audio || last) ++frames;
    at += 16 + stravo::stream_format::DataSize(packet);
  }
  return frames;
}

// A client that only reads: it asks for the stream as the library does, so
// that the peer hands its connection out like any stream connection, then
// reads 16384 bytes at a time and looks at nothing.
class BareReader {
 public:
  explicit BareReader(const std::string& address) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    const std::string request("GET /vdata.v HTTP/1.1\r\n\r\n\0", 26);
    connected = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0 &&
                send(fd, request.data(), request.size(), MSG_NOSIGNAL) == 26;
  }
  ~BareReader() { close(fd); }

  // Until total bytes have come, counting them in *read; false if the
  // connection ends first.
  bool Read(size_t total, std::atomic<size_t>* read) {
    std::vector<char> buffer(kChunk);
    while (read->load(std::memory_order_relaxed) < total) {
      const ssize_t count = recv(fd, buffer.data(), buffer.size(), 0);
      if (count <= 0) return false;
      read->fetch_add(static_cast<size_t>(count), std::memory_order_relaxed);
    }
    return true;
  }

  bool connected = false;

 private:
  int fd = -1;
};

// The same bytes from the same sender in the same run: read by a bare
// socket, and taken frame by frame through OXC_GetAudioVideoData (with
// OXC_WaitForData when the queue is empty) from a server object whose
// receive thread parses and queues them. ratio = delivery rate / bare
// socket rate.
//
// The queue drops frames once 1000 wait, as it should for a host that falls
// behind; a measuring thread that the loaded machine deschedules for a few
// milliseconds would fall behind. So the sender keeps at most kLead groups
// of frames ahead of the reader, on both paths alike.
void BM_StreamDeliveryBesideBareSocket(benchmark::State& state) {
  constexpr int kGroups = 16;                // in the sample: 25 frames and 8 audio payloads each
  constexpr int kRoundGroups = 8 * kGroups;  // about 33 MB a round
  constexpr long kLead = 26;                 // 858 frames, fewer than the queue holds
  const std::string& sample = Sample();
  const size_t group_bytes = sample.size() / kGroups;
  const long group_frames = FramesIn(sample) / kGroups;
  const size_t round_bytes = group_bytes * kRoundGroups;
  const long round_frames = group_frames * kRoundGroups;
  // Sends a round, each group once the reader has taken all but kLead of
  // those sent before it.
  const auto send_round = [&](stravo_test::PeerConnection& connection,
                              const std::function<long()>& groups_taken) {
    for (long group = 0; group < kRoundGroups; ++group) {
      while (groups_taken() < group - kLead)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      connection.Send(std::string_view(sample).substr(
          static_cast<size_t>(group % kGroups) * group_bytes, group_bytes));
    }
  };

  stravo_test::ScriptedPeer peer;
  BareReader bare(peer.address());
  auto bare_stream = peer.NextStream();
  const OXC_Handle server = OXC_CreateObject(0);
  auto connected = std::async(std::launch::async, [&] {
    return OXC_Connect(server, peer.address().c_str(), "admin", "admin", nullptr);
  });
  auto oxc_stream = peer.NextStream();
  if (oxc_stream) oxc_stream->Send(stravo_test::kReplyHeader + stravo_test::Description(2));
  if (!bare.connected || !bare_stream || !oxc_stream || !connected.get()) {
    OXC_DestroyObject(server);
    return state.SkipWithError("connect failed");
  }

  double bare_seconds = 0, oxc_seconds = 0;
  bool lost = false;
  for (auto _ : state) {
    std::atomic<size_t> bytes_read{0};
    auto start = Clock::now();
    auto read = std::async(std::launch::async, [&] { return bare.Read(round_bytes, &bytes_read); });
    send_round(*bare_stream, [&] { return static_cast<long>(bytes_read.load() / group_bytes); });
    lost = !read.get();
    bare_seconds += Seconds(Clock::now() - start);

    std::atomic<long> frames{0};
    start = Clock::now();
    auto taken = std::async(std::launch::async, [&] {
      std::vector<unsigned char> frame(200000);
      // As a host drains: take what is queued, sleep only when nothing is.
      while (frames.load(std::memory_order_relaxed) < round_frames) {
        if (OXC_GetAudioVideoData(server, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  frame.data(), static_cast<int>(frame.size())))
          frames.fetch_add(1, std::memory_order_relaxed);
        else if (!OXC_WaitForData(server, 5000))
          return false;
      }
      return true;
    });
    send_round(*oxc_stream, [&] { return frames.load() / group_frames; });
    lost = lost || !taken.get();
    const double elapsed = Seconds(Clock::now() - start);
    oxc_seconds += elapsed;
    state.SetIterationTime(elapsed);
    if (lost) break;
  }
  OXC_DestroyObject(server);
  if (lost) return state.SkipWithError("bytes or frames went missing");
  const double total = static_cast<double>(round_bytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["bare_GBps"] = total / bare_seconds / 1e9;
  state.counters["oxc_GBps"] = total / oxc_seconds / 1e9;
  state.counters["ratio"] = bare_seconds / oxc_seconds;
}
BENCHMARK(BM_StreamDeliveryBesideBareSocket)->UseManualTime()->Unit(benchmark::kMillisecond);

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The peer runs in a child process, so that its threads and buffers do not
// count; it answers every stream request with a description.
void BM_ResidentPerConnectedObject(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  int address_pipe[2];
  if (pipe(address_pipe) != 0) return state.SkipWithError("pipe");
  const pid_t child = fork();
  if (child == 0) {
    stravo_test::ScriptedPeer peer;
    const std::string address = peer.address();
    if (write(address_pipe[1], address.c_str(), address.size() + 1) < 0) _exit(1);
    for (;;)
      if (auto stream = peer.NextStream(std::chrono::hours(1)))
        stream->Send(stravo_test::kReplyHeader + stravo_test::Description(2));
  }
  char address[64] = {};
  if (read(address_pipe[0], address, sizeof(address)) <= 0) return state.SkipWithError("peer");

  for (auto _ : state) {
    const long before = ResidentBytes();
    std::vector<OXC_Handle> handles;
    for (int i = 0; i < objects; ++i) {
      handles.push_back(OXC_CreateObject(0));
      OXC_Connect(handles.back(), address, "admin", "admin", nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long after = ResidentBytes();
    int connected = 0;
    for (OXC_Handle handle : handles) connected += OXC_IsSafeConnected(handle) ? 1 : 0;
    state.counters["connected"] = connected;
    state.counters["resident_bytes_per_object"] = static_cast<double>(after - before) / objects;
    for (OXC_Handle handle : handles) OXC_DestroyObject(handle);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_ResidentPerConnectedObject)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The library's load-time objects, as the shared library makes them.
  stravo::StravoLibrary library;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library traces every connect on standard output: the report goes to
  // the original standard output, the trace to /dev/null.
  std::fflush(stdout);
  const int report_fd = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (report_fd < 0 || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) return 1;
  std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
