// The command line, on the command port and over the http port.
#include <string>

#include "emulator/server_core.h"

namespace emulator {
namespace {

constexpr std::string_view kConsoleWelcome = "OK\r\n";
constexpr std::string_view kConsoleRefused = "FAIL\r\n";
constexpr std::string_view kLoginRefused = "Login incorrect\r\n";
constexpr std::string_view kBanner =
    "Video server command line\r\n"
    "Type \"telnetswitch\" for the simple mode.\r\n"
    "> \r\n";
constexpr size_t kOverlongLine = 4096;

// The reply as the faults shape it; empty: send nothing.
std::string ShapeReply(const CommandReply& reply, const Faults& f) {
  std::string out = reply.silent ? std::string() : reply.text;
  if (out.empty()) return out;
  if (f.overlong_line) out = std::string(kOverlongLine, 'X') + std::string(kReplyEnd);
  if (f.single_cr_replies && out.ends_with(kReplyEnd))
    out.replace(out.size() - kReplyEnd.size(), kReplyEnd.size(), "\r\n");
  return out;
}

// One command per line until the peer leaves or a command closes.
void RunCommandLoop(ServerCore& core, Connection& c, uint64_t id, Channel channel) {
  std::string line;
  for (;;) {
    Connection::Read got = c.ReadLine(line, kMaxLine);
    if (got != Connection::Read::ok) {
      if (!line.empty()) core.Record(c, id, channel, Kind::line, StripLineEnd(line), line);
      return;
    }
    std::string text = StripLineEnd(line);
    core.Record(c, id, channel, Kind::line, text, line);
    Faults f = core.faults();
    if (f.echo_lines && !c.Send(text + "\r\n")) return;
    if (text.empty()) continue;
    if (text == "telnetswitch") {
      if (!f.no_mode_line && !c.Send(kModeLine)) return;
      continue;
    }
    // A device that fails a command changes nothing.
    CommandReply reply = f.fail_answers ? CommandReply{FailureLineOf(text), FailureLineOf(text)}
                                        : RunCommand(text, core.state, core);
    if (reply.close) return;  // "system reboot": the device goes away without a word
    if (f.replies_never) continue;
    if (f.reply_delay_ms > 0 && !core.Pause(std::chrono::milliseconds(f.reply_delay_ms))) return;
    std::string out = ShapeReply(reply, f);
    if (!out.empty() && !c.Send(out)) return;
  }
}

}  // namespace

void ServeCommandPort(ServerCore& core, Connection& c, uint64_t id) {
  core.Record(c, id, Channel::command, Kind::connect, "", "");
  std::string line;
  if (c.ReadLine(line, kMaxLine) != Connection::Read::ok) return;
  std::string login = StripLineEnd(line);
  core.Record(c, id, Channel::command, Kind::login, login, line);
  if (!core.IsAccount(login)) {
    c.Send(kLoginRefused);
    return;
  }
  if (core.faults().banner_lines && !c.Send(kBanner)) return;
  RunCommandLoop(core, c, id, Channel::command);
}

void RunConsole(ServerCore& core, Connection& c, uint64_t id, std::string_view login,
                const std::string& raw) {
  core.Record(c, id, Channel::console, Kind::connect, "", "");
  core.Record(c, id, Channel::console, Kind::login, StripLineEnd(raw), raw);
  if (core.faults().login_never_answered) {
    // Takes what comes and never answers, until the client gives up.
    std::string line;
    while (c.ReadLine(line, kMaxLine) == Connection::Read::ok)
      core.Record(c, id, Channel::console, Kind::line, StripLineEnd(line), line);
    return;
  }
  if (!core.IsAccount(StripLineEnd(login))) {
    c.Send(kConsoleRefused);
    return;
  }
  if (!c.Send(kConsoleWelcome)) return;
  RunCommandLoop(core, c, id, Channel::console);
}

}  // namespace emulator
