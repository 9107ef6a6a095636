// The http port: one listener for five kinds of connection, told apart by
// their first line. Plain HTTP requests other than the stream are PTZ
// commands: recorded, answered with an empty 200, closed.
#include <string>

#include "emulator/server_core.h"

namespace emulator {
namespace {

constexpr std::string_view kConsolePrefix = "ZAZOD CONSOLE ";
constexpr std::string_view kEventPrefix = "EVENT CHANNEL";
constexpr std::string_view kMotionPrefix = "OCX CLI";
constexpr std::string_view kGet = "GET /";
constexpr std::string_view kStreamPath = "vdata.v";
constexpr std::string_view kRequestOk =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr int kHeaderWaitMs = 5000;

// "GET /<path> HTTP/1.1" -> path.
std::string RequestPath(std::string_view line) {
  std::string_view rest = line.substr(kGet.size());
  size_t blank = rest.rfind(' ');
  if (blank != std::string_view::npos && rest.substr(blank + 1).starts_with("HTTP/"))
    rest = rest.substr(0, blank);
  return std::string(rest);
}

// The rest of the request header, through its empty line.
std::string ReadHeaderLines(Connection& c) {
  std::string all, line;
  for (int lines = 0; lines < 100; ++lines) {
    if (c.ReadLine(line, kMaxLine, std::chrono::milliseconds(kHeaderWaitMs)) !=
        Connection::Read::ok)
      break;
    all += line;
    if (line == "\r\n" || line == "\n") break;
  }
  return all;
}

}  // namespace

void ServeHttpPort(ServerCore& core, Connection& c, uint64_t id) {
  std::string line;
  Connection::Read got = c.ReadLine(line, kMaxLine);
  if (got != Connection::Read::ok) return;
  std::string text = StripLineEnd(line);
  if (text.starts_with(kConsolePrefix))
    return RunConsole(core, c, id, std::string_view(text).substr(kConsolePrefix.size()), line);
  if (text.starts_with(kEventPrefix))
    return RunEventChannel(core, c, id, std::string_view(text).substr(kEventPrefix.size()), line);
  if (text.starts_with(kMotionPrefix))
    return RunMotionExchange(core, c, id, std::string_view(text).substr(kMotionPrefix.size()),
                             line);
  if (!text.starts_with(kGet)) return;

  std::string path = RequestPath(text);
  std::string raw = line + ReadHeaderLines(c);
  Channel channel = path == kStreamPath ? Channel::stream : Channel::ptz;
  core.Record(c, id, channel, Kind::connect, "", "");
  core.Record(c, id, channel, Kind::request, path, raw);
  if (channel == Channel::stream) return RunStream(core, c, id);
  c.Send(kRequestOk);
}

}  // namespace emulator
