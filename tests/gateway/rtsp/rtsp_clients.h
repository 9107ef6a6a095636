#pragma once
// Real RTSP clients as the tests run them: ffprobe's packet list, and a bare
// DESCRIBE without credentials.
#include <string>

namespace kit::gateway::test {

// What an RTSP client received: packets per stream and the time they span.
struct Received {
  int video = 0;
  int audio = 0;
  int video_keys = 0;  // packets flagged as key frames
  double first_video = -1;
  double last_video = -1;
  double longest_video_gap = 0;
  std::string codecs;  // "CODEC PROFILE " per stream
  std::string raw;
  double video_span() const { return last_video - first_video; }
};

// ffprobe reading `url` over `transport` (tcp, udp) for `seconds`.
Received Probe(const std::string& url, const std::string& transport, int seconds);

// GStreamer's rtspsrc decoding 75 pictures through `video_decoder`
// ("rtph264depay ! avdec_h264") and 8 A-law buffers over `protocols`; ""
// when it did, else what it printed.
std::string RtspsrcFailure(const std::string& url, const std::string& protocols,
                           const std::string& video_decoder);

// rtspsrc in this process reading rtsps:// `url` until 50 pictures and 8
// A-law buffers came (no decoding), trusting the CA of `ca_file` alone (""
// for the system's store), with `user` and `password` when given; "" when
// it did, else GStreamer's error.
std::string RtspsFailure(const std::string& url, const std::string& ca_file,
                         const std::string& user = {}, const std::string& password = {});

// The server's answer to a DESCRIBE (its headers and body), without credentials or with the
// given Authorization.
std::string Describe(const std::string& host, int port, const std::string& url,
                     const std::string& authorization = {});

}  // namespace kit::gateway::test
