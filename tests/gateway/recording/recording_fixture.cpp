/*
 * Supplies the recorder tests with input and with a second opinion on the output. FakeCamera pairs
 * each synthetic frame with a wall time derived from the camera's own clock, so no test has to
 * wait for real time. The Ff functions run ffprobe or ffmpeg through Run and parse the printed
 * text or the decoded file, so both tools must be installed.
 */
#include "recording_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "command_output.h"

namespace kit::gateway::recording::test {

SegmentStoreConfig ScratchStore() {
  SegmentStoreConfig config;
  // Resolved against the working directory at the time of the call, so a later change of directory
  // does not move the store.
  config.root = std::filesystem::absolute("store");
  config.min_free_bytes = 0;
  return config;
}

std::unique_ptr<Recorders> OpenRecorders(const SegmentStoreConfig& store, std::string& error,
                                         RecordersConfig recorders) {
  std::shared_ptr<SegmentStore> segments = SegmentStore::Open(store, error);
  if (!segments) return nullptr;
  return std::make_unique<Recorders>(std::move(segments), std::move(recorders));
}

// The wall clock's base is cut to a whole second, so any fraction in a frame's time comes from the
// camera's clock: 1'500'000 us gives the base plus 1.5 s.
FakeCamera::FakeCamera(int fps, int key_interval, std::chrono::hours age)
    : camera_("camera", 176, 144, fps, key_interval),
      wall_base_(std::chrono::floor<std::chrono::seconds>(WallClock::now()) - age) {
  format_.width = camera_.stream().width;
  format_.height = camera_.stream().height;
  format_.config = camera_.stream().config;
}

WallTime FakeCamera::wall() const {
  return wall_base_ + std::chrono::microseconds(camera_.now_us());
}

MediaFrame FakeCamera::Next() {
  // Read before NextFrame, which moves the clock on; read after it, a frame at 10 fps would be
  // stamped 100 ms late.
  const WallTime at = wall();
  const VideoFrame frame = camera_.NextFrame();
  return {frame.block, frame.key, frame.receive_us, at};
}

namespace {

// What a command prints on stdout and stderr, and its exit status.
int Run(const std::string& command, std::string& out) {
  // Joins stderr to stdout, so a failed command's message ends up in the text the callers report.
  const kit::test::CommandOutput result = kit::test::RunCommand(command + " 2>&1");
  out += result.text;
  return result.status;
}

}  // namespace

double FfDuration(const std::string& path) {
  std::string out;
  if (Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", out) != 0)
    return -1;
  // Only a failed command gives -1; output that does not begin with a number reads as 0.
  return std::atof(out.c_str());
}

std::vector<std::int16_t> FfSound(const std::string& path) {
  const std::string pcm = path + ".pcm";
  std::string out;
  std::vector<std::int16_t> samples;
  // Asking for the first sound track by name makes ffmpeg fail when there is none, which yields
  // the empty result. The -y lets a repeated call overwrite the earlier .pcm file.
  if (Run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -y '" + pcm + "'", out) !=
      0)
    return samples;
  std::ifstream in(pcm, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make a sample. The bytes are copied unswapped, so s16le output needs a little-endian
  // host.
  samples.resize(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

Probe FfProbe(const std::string& path) {
  Probe probe;
  std::string out;
  const int status =
      Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=codec_name,nb_read_frames -of csv=p=0 '" +
              path + "'",
          out);
  std::istringstream lines(out);
  std::string line;
  // Only the first line is parsed: "mpeg4,50" gives codec mpeg4 and 50 frames. An error message
  // without a comma leaves ok false.
  std::getline(lines, line);
  const auto comma = line.find(',');
  if (status == 0 && comma != std::string::npos) {
    probe.codec = line.substr(0, comma);
    probe.frames = std::atoi(line.c_str() + comma + 1);
    // A file that opens but holds no decodable frame does not count as playable.
    probe.ok = probe.frames > 0;
  }
  // Filled on success too, so ok is the field to test, not an empty error.
  probe.error = out;
  return probe;
}

}  // namespace kit::gateway::recording::test
