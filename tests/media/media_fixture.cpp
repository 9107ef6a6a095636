/*
 * Drives ffmpeg and ffprobe through the shell to make input for the media tests and to judge the
 * files they write. A generated MPEG-4 file is read back and cut into frames at its start codes;
 * ffprobe's text is parsed into maps and packet records. Both probe functions drop the exit status
 * and the error text, so a file ffprobe cannot read shows up as an empty or short result. The
 * probe and decode commands put the file name between single quotes, so the name must not contain
 * one.
 */
#include "media_fixture.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "command_output.h"

namespace media_test {
namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offsets of every 00 00 01 xx start code.
std::vector<std::size_t> start_codes(const std::vector<std::uint8_t>& d) {
  std::vector<std::size_t> at;
  // The bound makes sure the byte after 00 00 01 exists, so callers may read data[c + 3]. Written
  // as a sum it also holds for input under four bytes, where size - 3 would wrap around.
  for (std::size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) at.push_back(i);
  return at;
}

constexpr std::uint8_t kVop = 0xB6;
constexpr std::uint8_t kGov = 0xB3;

}  // namespace

int run_command(const std::string& command, std::string* output, bool merge_stderr) {
  const kit::test::CommandOutput result =
      kit::test::RunCommand(command + (merge_stderr ? " 2>&1" : ""));
  if (output) *output = result.text;
  return result.status;
}

std::vector<VideoFrame> make_mpeg4_clip(int width, int height, int frames, int key_interval) {
  const std::string path = "clip_" + std::to_string(width) + "x" + std::to_string(height) + ".m4v";
  std::ostringstream cmd;
  // With -bf 0 there are no B-frames, so file order is also display order.
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc=size=" << width << "x" << height
      << ":rate=30 -frames:v " << frames << " -c:v mpeg4 -bf 0 -g " << key_interval << " -f m4v "
      << path;
  std::string out;
  if (run_command(cmd.str(), &out, true) != 0) throw std::runtime_error("ffmpeg: " + out);
  const std::vector<std::uint8_t> data = read_file(path);
  const std::vector<std::size_t> codes = start_codes(data);

  // A frame starts at the first header after the previous picture (or at the
  // file start) and runs to the next frame's start.
  std::vector<std::size_t> starts;
  std::vector<bool> keys;
  std::size_t group = 0;
  bool in_group = true;  // the file starts with the stream headers
  for (std::size_t c : codes) {
    const std::uint8_t code = data[c + 3];
    if (code == kVop) {
      // Headers directly before a picture belong to it. With a group header at 1500 and its VOP at
      // 1507, the frame starts at 1500; a VOP at 1900 with no header before it starts at 1900
      // itself.
      starts.push_back(in_group ? group : c);
      // The top two bits after the VOP code are the coding type; 0 means an intra picture.
      keys.push_back((data[c + 4] >> 6) == 0);
      in_group = false;
    } else if (!in_group) {
      group = c;
      in_group = true;
    }
  }
  std::size_t config_end = 0;
  for (std::size_t c : codes) {
    if (data[c + 3] == kVop || data[c + 3] == kGov) {
      config_end = c;
      break;
    }
  }
  std::vector<VideoFrame> result;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
    VideoFrame frame{{}, keys[i]};
    // Frame 0 starts at byte 0 and so already holds the stream headers. Later key frames get a
    // copy, which lets a decoder start at any of them.
    if (keys[i] && i > 0)
      frame.bytes.assign(data.begin(), data.begin() + static_cast<long>(config_end));
    frame.bytes.insert(frame.bytes.end(), data.begin() + static_cast<long>(starts[i]),
                       data.begin() + static_cast<long>(end));
    result.push_back(std::move(frame));
  }
  return result;
}

std::vector<ProbeFields> probe_streams(const std::string& file) {
  std::string out;
  run_command("ffprobe -v error -show_streams -of flat=s=_ '" + file + "' 2>/dev/null", &out);
  std::vector<ProbeFields> streams;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // streams_stream_0_codec_type="video"
    const std::string prefix = "streams_stream_";
    if (line.rfind(prefix, 0) != 0) continue;
    std::size_t p = prefix.size();
    const std::size_t under = line.find('_', p);
    const std::size_t eq = line.find('=', under);
    if (under == std::string::npos || eq == std::string::npos) continue;
    const auto index = static_cast<std::size_t>(std::stoi(line.substr(p, under - p)));
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (streams.size() <= index) streams.resize(index + 1);
    // For streams_stream_0_codec_type="video" this stores streams[0]["codec_type"] = video, with
    // the quotes already removed.
    streams[index][line.substr(under + 1, eq - under - 1)] = value;
  }
  return streams;
}

std::vector<ProbePacket> probe_packets(const std::string& file, int stream_index) {
  std::string out;
  run_command("ffprobe -v error -select_streams " + std::to_string(stream_index) +
                  " -show_entries packet=dts,size,flags -of csv=p=0 '" + file + "' 2>/dev/null",
              &out);
  std::vector<ProbePacket> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string dts, size, flags;
    std::getline(fields, dts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, flags, ',');
    if (dts.empty() || dts == "N/A") continue;
    packets.push_back({std::stoll(dts), std::stoi(size), flags.find('K') != std::string::npos});
  }
  return packets;
}

bool decodes_cleanly(const std::string& file, std::string* errors) {
  std::string out;
  const int status = run_command("ffmpeg -v error -xerror -i '" + file + "' -f null -", &out, true);
  if (errors) *errors = out;
  // The exit status alone is not enough: any text at error level also counts as a failure.
  return status == 0 && out.empty();
}

std::vector<std::uint8_t> pcm_block(int index, int bytes) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(bytes));
  for (int i = 0; i + 1 < bytes; i += 2) {
    // The value wraps at 16 bits and is stored low byte first: index 1, i 2 gives 7919 + 26 =
    // 7945, or 0x1F09, stored as 09 1F. With an odd byte count the last byte stays 0.
    const auto sample = static_cast<std::uint16_t>(index * 7919 + i * 13);
    block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sample);
    block[static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return block;
}

}  // namespace media_test
