// Cost of the recorder per written video frame and per audio block, the AVI
// writer's throughput beside a plain sequential write of the same bytes, and
// the audio player's cost per block.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "avifile/avi_file.h"
#include "control/audio_player.h"
#include "control/recorder.h"
#include "waveout/wave_format.h"

namespace {

using namespace kit::platform;

std::string scratch_file(const char* name) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kit-bench-media-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return dir + "/" + name;
}

class Connected : public vistrel::RecorderHost {
 public:
  bool HasServerHandle() override { return true; }
  bool IsSafeConnected() override { return true; }
  void ReportError(short) override { ++errors; }
  int errors = 0;
};

// A typical frame from the server: a few kilobytes of MPEG-4, a key frame
// now and then. The bytes do not matter to the writer.
std::vector<std::uint8_t> frame_bytes(int size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

void BM_RecorderVideoFrame(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const auto frame = frame_bytes(size);
  const std::string path = scratch_file("video.avi");
  Connected host;
  vistrel::Recorder recorder(host);
  recorder.OnFetchThreadStart();
  recorder.StartSaveFile(path.c_str(), -1, 0);
  long n = 0;
  for (auto _ : state) {
    recorder.OnVideoFrame(frame.data(), size, n++ % 30 == 0, 704, 576);
  }
  recorder.StopSaveFile();
  recorder.OnTick();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
  if (host.errors) state.SkipWithError("recorder raised an error");
}
BENCHMARK(BM_RecorderVideoFrame)->Arg(2000)->Arg(20000)->UseRealTime();

void BM_RecorderAudioBlock(benchmark::State& state) {
  const auto pcm = frame_bytes(640);  // 40 ms at 8000 Hz
  const std::string path = scratch_file("audio.avi");
  Connected host;
  vistrel::Recorder recorder(host);
  recorder.OnFetchThreadStart();
  recorder.StartSaveFile(path.c_str(), 0, -1);
  for (auto _ : state) recorder.OnAudioFrame(pcm.data(), 640, 160, 8000, true);
  recorder.StopSaveFile();
  recorder.OnTick();
  state.SetItemsProcessed(state.iterations());
  if (host.errors) state.SkipWithError("recorder raised an error");
}
BENCHMARK(BM_RecorderAudioBlock)->UseRealTime();

// The same bytes, in the same chunk sizes, through the AVI writer and through
// plain write(2) calls on a sequential file.
constexpr int kThroughputChunk = 16384;
constexpr int kThroughputChunks = 4096;  // 64 MiB a run

void BM_AviWriterThroughput(benchmark::State& state) {
  const auto chunk = frame_bytes(kThroughputChunk);
  const std::string path = scratch_file("throughput.avi");
  for (auto _ : state) {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 30;
    AVIFileCreateStreamA(file, &stream, &info);
    std::uint8_t format[40] = {40};
    AVIStreamSetFormat(stream, 0, format, sizeof format);
    for (int i = 0; i < kThroughputChunks; ++i)
      AVIStreamWrite(stream, i, 1, chunk.data(), kThroughputChunk, AVIIF_KEYFRAME, nullptr,
                     nullptr);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
  }
  state.SetBytesProcessed(state.iterations() * kThroughputChunk * kThroughputChunks);
}
BENCHMARK(BM_AviWriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSequentialWrite(benchmark::State& state) {
  const auto chunk = frame_bytes(kThroughputChunk);
  const std::string path = scratch_file("throughput.raw");
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < kThroughputChunks; ++i)
      if (write(fd, chunk.data(), kThroughputChunk) != kThroughputChunk)
        state.SkipWithError("write failed");
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kThroughputChunk * kThroughputChunks);
}
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The player's own cost per block over a device that finishes every buffer at
// once (the copy, the queueing, the completion flag).
HWAVEOUT fake_device = reinterpret_cast<HWAVEOUT>(1);
WaveOutProc fake_callback = nullptr;
std::uintptr_t fake_instance = 0;

MMRESULT fake_open(HWAVEOUT* device, std::uint32_t, const WAVEFORMATEX*, WaveOutProc callback,
                   std::uintptr_t instance, std::uint32_t flags) {
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  *device = fake_device;
  fake_callback = callback;
  fake_instance = instance;
  return MMSYSERR_NOERROR;
}
MMRESULT fake_ok(HWAVEOUT, WAVEHDR*, std::uint32_t) { return MMSYSERR_NOERROR; }
MMRESULT fake_write(HWAVEOUT device, WAVEHDR* header, std::uint32_t) {
  fake_callback(device, WOM_DONE, fake_instance, reinterpret_cast<std::uintptr_t>(header), 0);
  return MMSYSERR_NOERROR;
}
MMRESULT fake_device_call(HWAVEOUT) { return MMSYSERR_NOERROR; }

void BM_AudioPlayerPlay(benchmark::State& state) {
  static const vistrel::WaveOutApi api{fake_open,        fake_ok, fake_write,
                                       fake_device_call, fake_ok, fake_device_call};
  vistrel::AudioPlayer player(api);
  player.Open(1, 8000, 16);
  const auto pcm = frame_bytes(640);
  for (auto _ : state)
    benchmark::DoNotOptimize(player.Play(vistrel::AudioPlayer::kPcmBlock, pcm.data(), 640, 8000));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioPlayerPlay);

}  // namespace

BENCHMARK_MAIN();
