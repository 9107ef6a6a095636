// The event channel and the motion-region exchange, on their own ports or
// reached through the http port's "EVENT CHANNEL" and "OCX CLI" logins.
#include <array>
#include <cstdio>
#include <string>

#include "emulator/server_core.h"

namespace emulator {
namespace {

constexpr std::string_view kOk = "OK\r\n";
constexpr std::string_view kFail = "FAIL\r\n";
constexpr int kEventPollMs = 50;

// The trailing " %c" in each pattern catches leftover text: sscanf returns the exact count only
// when nothing but white space follows the last number. "GET MOTION REGION 2" yields 1 and is
// answered, while "GET MOTION REGION 2 x" yields 2, fits neither pattern and ends in FAIL.
std::string Answer(ServerCore& core, std::string_view request) {
  int region = -1;
  std::array<int, 4> corners{};
  char extra = 0;
  std::string text(request);
  if (std::sscanf(text.c_str(), "GET MOTION REGION %d %c", &region, &extra) == 1) {
    // %d also accepts negative numbers, so both bounds are checked before the region reaches the
    // state.
    if (region < 0 || region >= kMotionRegions) return std::string(kFail);
    corners = core.state.MotionRegion(region);
    char line[80];
    std::snprintf(line, sizeof line, "%d %d %d %d\r\n", corners[0], corners[1], corners[2],
                  corners[3]);
    return line;
  }
  if (std::sscanf(text.c_str(), "SET MOTION REGION %d %d %d %d %d %c", &region, &corners[0],
                  &corners[1], &corners[2], &corners[3], &extra) == 5) {
    if (region < 0 || region >= kMotionRegions) return std::string(kFail);
    core.state.SetMotionRegion(region, corners);
    return std::string(kOk);
  }
  return std::string(kFail);
}

}  // namespace

// A refused login gets no bytes back, unlike the motion exchange, which answers FAIL.
void RunEventChannel(ServerCore& core, Connection& c, uint64_t id, std::string_view login,
                     const std::string& raw) {
  core.Record(c, id, Channel::event, Kind::connect, "", "");
  core.Record(c, id, Channel::event, Kind::login, StripLineEnd(raw), raw);
  if (!core.IsChannelAccount(StripLineEnd(login))) return;

  // Registered only after the login is accepted. The loop below leaves by break alone, so Remove
  // runs before the caller's connection goes away; a return inside the loop would skip it.
  core.events.Add(id, c);
  const int interval = core.options.event_interval_ms;
  auto next_event = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
  const std::string scheduled = core.options.event_junk + core.options.event_line;
  std::string line;
  for (;;) {
    // The short timeout wakes the loop to look at the schedule even when the peer is quiet; a
    // half-received line stays buffered meanwhile.
    Connection::Read got = c.ReadLine(line, kMaxLine, std::chrono::milliseconds(kEventPollMs));
    if (got == Connection::Read::ok) {
      core.Record(c, id, Channel::event, Kind::line, StripLineEnd(line), line);
    } else if (got != Connection::Read::timeout) {
      break;
    }
    if (interval > 0 && std::chrono::steady_clock::now() >= next_event) {
      // Counts from the previous due time, not from now, so polling delay does not add up: with a
      // 1000 ms interval, an event noticed at 1040 is still followed by one due at 2000.
      next_event += std::chrono::milliseconds(interval);
      if (!core.events.SendTo(id, scheduled)) break;
    }
  }
  core.events.Remove(id);
}

void RunMotionExchange(ServerCore& core, Connection& c, uint64_t id, std::string_view login,
                       const std::string& raw) {
  core.Record(c, id, Channel::motion, Kind::connect, "", "");
  core.Record(c, id, Channel::motion, Kind::login, StripLineEnd(raw), raw);
  if (core.faults().login_never_answered) {
    std::string ignored;
    while (c.ReadSome(ignored, kMaxLine, std::chrono::milliseconds(kEventPollMs))) {
    }
    return;
  }
  if (!core.IsChannelAccount(StripLineEnd(login))) {
    c.Send(kFail);
    return;
  }
  if (!c.Send(kOk)) return;
  std::string line;
  while (c.ReadLine(line, kMaxLine) == Connection::Read::ok) {
    std::string request = StripLineEnd(line);
    core.Record(c, id, Channel::motion, Kind::line, request, line);
    Faults f = core.faults();
    // The request is carried out before the reply faults apply, so a SET still changes the region
    // under replies_never. Under fail_answers it is not run and changes nothing.
    std::string answer = f.fail_answers ? std::string(kFail) : Answer(core, request);
    if (f.replies_never) continue;
    if (f.reply_delay_ms > 0 && !core.Pause(std::chrono::milliseconds(f.reply_delay_ms))) return;
    if (!c.Send(answer)) return;
  }
}

void ServeEventPort(ServerCore& core, Connection& c, uint64_t id) {
  std::string line;
  if (c.ReadLine(line, kMaxLine) != Connection::Read::ok) return;
  RunEventChannel(core, c, id, StripLineEnd(line), line);
}

// The first line is the login. A peer that leaves before completing it is not recorded, because
// the connect record is written in RunMotionExchange.
void ServeMotionPort(ServerCore& core, Connection& c, uint64_t id) {
  std::string line;
  if (c.ReadLine(line, kMaxLine) != Connection::Read::ok) return;
  RunMotionExchange(core, c, id, StripLineEnd(line), line);
}

}  // namespace emulator
