// Video decoding through the library's API, to the bottom-up 24-bit
// picture, beside the ffmpeg command on the same elementary stream.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mpeg4_test_stream.h"
#include "nuvadec.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int stream_frames = 400;
constexpr int stream_gop = 25;
constexpr int stream_quantizer = 4;

// One stream in two forms: frames in memory for the library, and a file at path for the ffmpeg
// command.
struct BenchStream {
  nuvadec::test::TestStream stream;
  std::string path;
};

// Builds each stream once per process, keyed by size and frame count. The caller holds two of
// these references at a time, which works because std::map leaves existing entries in place when
// it inserts another.
const BenchStream& bench_stream(int width, int height, int frames) {
  static std::map<std::tuple<int, int, int>, BenchStream> streams;
  auto& entry = streams[{width, height, frames}];
  // An empty path marks an entry that operator[] has just created.
  if (entry.path.empty()) {
    entry.stream =
        nuvadec::test::make_test_stream(width, height, frames, stream_gop, stream_quantizer);
    entry.path = (std::filesystem::temp_directory_path() /
                  ("nuvadec-bench-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                   std::to_string(frames) + ".m4v"))
                     .string();
    nuvadec::test::write_elementary_stream(entry.stream, entry.path);
  }
  return entry;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times one pass over the stream in wall-clock seconds. Every frame is written to the same picture
// buffer, so no allocation is counted.
double decode_all(NVD_Handle handle, const nuvadec::test::TestStream& stream,
                  std::vector<std::uint8_t>& picture) {
  const auto start = Clock::now();
  for (const auto& frame : stream.frames) {
    const int32_t result = NVD_Decoder_DecodeVideoFrame(
        handle, frame.data(), static_cast<int32_t>(frame.size()), picture.data(), NVD_MODE_DIB24);
    benchmark::DoNotOptimize(result);
  }
  return seconds_since(start);
}

// Wall time of the whole command, process start included, or 0 if it fails. The extra options
// stand before -i and so apply to the input, which makes "-threads 1" limit the decoder. Raw bgr24
// output makes ffmpeg convert to 24-bit colour as well, and /dev/null keeps disk writes out of the
// figure.
double run_ffmpeg(const std::string& path, const char* extra) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error " + std::string(extra) +
                              " -f m4v -i " + path + " -f rawvideo -pix_fmt bgr24 -y /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return seconds_since(start);
}

// Per iteration: the whole stream through NVD_Decoder_DecodeVideoFrame,
// then the ffmpeg command on the same stream (its default threading, and
// one thread). The manual time is ours. The command's fixed cost (start,
// probing, exit) is measured on a one-frame stream and reported apart.
void BM_VideoDecodeBesideFfmpeg(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const BenchStream& bench = bench_stream(width, height, stream_frames);
  const BenchStream& single = bench_stream(width, height, 1);
  const NVD_Handle handle = NVD_CreateObject(0, 0);
  NVD_Decoder_InitDecoder(handle, width, height, NVD_MODE_DIB24);
  std::vector<std::uint8_t> picture(NVD_PICTURE_BUFFER_SIZE);
  double ours = 0, ffmpeg = 0, ffmpeg_one_thread = 0, ffmpeg_fixed = 0;
  for (auto _ : state) {
    const double t = decode_all(handle, bench.stream, picture);
    // Only this value counts as the benchmark's time; the ffmpeg runs below go into counters
    // alone.
    state.SetIterationTime(t);
    ours += t;
    ffmpeg += run_ffmpeg(bench.path, "");
    ffmpeg_one_thread += run_ffmpeg(bench.path, "-threads 1");
    ffmpeg_fixed += run_ffmpeg(single.path, "");
  }
  NVD_DestroyObject(0, handle);
  // Frames over all iterations: 5 iterations of 400 frames give 2000.
  const double frames = static_cast<double>(state.iterations()) * stream_frames;
  state.counters["nuvadec_fps"] = frames / ours;
  state.counters["ffmpeg_fps"] = ffmpeg > 0 ? frames / ffmpeg : 0;
  state.counters["ffmpeg_1thread_fps"] = ffmpeg_one_thread > 0 ? frames / ffmpeg_one_thread : 0;
  // A ratio of times, so above 1 the library is faster: 4 s for ffmpeg against 2 s here gives 2. A
  // total of 0 means no ffmpeg run succeeded, and the counter shows 0.
  state.counters["ratio_vs_ffmpeg"] = ffmpeg > 0 ? ffmpeg / ours : 0;
  state.counters["ratio_vs_ffmpeg_1thread"] = ffmpeg_one_thread > 0 ? ffmpeg_one_thread / ours : 0;
  state.counters["ffmpeg_fixed_ms"] = 1000 * ffmpeg_fixed / static_cast<double>(state.iterations());
  // Takes the one-frame runs off the full ones: with 4 s, 0.5 s fixed and 2 s here, (4 - 0.5) / 2
  // = 1.75. That one frame's decoding is subtracted too.
  state.counters["ratio_vs_ffmpeg_without_fixed"] =
      ffmpeg > ffmpeg_fixed ? (ffmpeg - ffmpeg_fixed) / ours : 0;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}
// The iteration count is fixed because each iteration also starts three ffmpeg commands, whose
// time the manual clock does not see.
BENCHMARK(BM_VideoDecodeBesideFfmpeg)
    ->Args({720, 576})
    ->Args({352, 288})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
