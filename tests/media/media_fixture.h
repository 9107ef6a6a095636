#pragma once
// Helpers for the media tests: real MPEG-4 frames to record, and what
// ffprobe and ffmpeg make of the files written.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace media_test {

struct VideoFrame {
  std::vector<std::uint8_t> bytes;
  bool key;
};

// An MPEG-4 Part 2 clip cut into frames the way the server sends them: each
// key frame carries the video object layer header in front.
std::vector<VideoFrame> make_mpeg4_clip(int width, int height, int frames, int key_interval);

// Runs a shell command; returns its exit status and puts its standard
// output (and error, when merge_stderr) in output.
int run_command(const std::string& command, std::string* output, bool merge_stderr = false);

// One stream as ffprobe sees it: every key of -show_streams.
using ProbeFields = std::map<std::string, std::string>;
std::vector<ProbeFields> probe_streams(const std::string& file);

// Time stamps (decoding order, in stream time-base units: the frame position
// for video, the sample for audio) of the packets of one stream, in file
// order, with their sizes.
struct ProbePacket {
  long long position;
  int size;
  bool key;
};
std::vector<ProbePacket> probe_packets(const std::string& file, int stream_index);

// Decodes the whole file with ffmpeg; true when it ran without an error.
// errors receives ffmpeg's complaints.
bool decodes_cleanly(const std::string& file, std::string* errors);

// 16-bit PCM test tone: a ramp that never repeats within the block count.
std::vector<std::uint8_t> pcm_block(int index, int bytes);

}  // namespace media_test
