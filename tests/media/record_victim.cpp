// Records until it is killed: the fetch thread's calls at its real pace (a
// tick every 16 ms, video on every other tick, audio between), through the
// recorder and the AVI writer. Prints "recording" once the file is open.
//   media_record_victim FILE
#include <chrono>
#include <cstdio>
#include <thread>

#include "control/recorder.h"
#include "media_fixture.h"

namespace {

class AlwaysConnected : public vistrel::RecorderHost {
 public:
  bool HasServerHandle() override { return true; }
  bool IsSafeConnected() override { return true; }
  void ReportError(short code) override { std::fprintf(stderr, "error %d\n", code); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto clip = media_test::make_mpeg4_clip(176, 144, 60, 15);
  AlwaysConnected host;
  vistrel::Recorder recorder(host);
  recorder.OnFetchThreadStart();
  if (!recorder.StartSaveFile(argv[1], -1, -1)) return 1;
  bool announced = false;
  for (long tick = 0;; ++tick) {
    recorder.OnTick();
    if (tick % 2 == 0) {
      const auto& frame = clip[static_cast<std::size_t>(tick / 2) % clip.size()];
      recorder.OnVideoFrame(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                            176, 144);
    } else {
      const auto pcm = media_test::pcm_block(static_cast<int>(tick), 512);
      recorder.OnAudioFrame(pcm.data(), 512, 128, 8000, true);
    }
    if (!announced && recorder.file_open()) {
      std::printf("recording\n");
      std::fflush(stdout);
      announced = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}
