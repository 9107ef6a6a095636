#include "vsctl/vsctl_commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include "common/command_line.h"
#include "common/control_host.h"
#include "common/stream_session.h"
#include "vsctl/settings_dump.h"

namespace kit::tools::vsctl {
namespace {

const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> specs = {
      {"--json", nullptr, "dump: print JSON instead of a table"},
      {"--show-secrets", nullptr, "dump: show password settings instead of ****"},
      {"--mode", "http|tcp", "events, motion: event channel on port 80 (http, default) or 9001/9002 (tcp)"},
      {"--count", "N", "events: stop after N events (default: run until --seconds)"},
      {"--seconds", "N", "events: stop after N seconds (default 10; 0 runs until interrupted)"},
      {"--wait-ms", "N", "rs485: how long to wait for the answer (default 3000)"},
      {"--last-out", "N", "ptz: the request's LastOut argument (default 0)"},
      {"--interval", "N", "ptz: the request's Interval argument (default 0)"},
      {"--timeout-ms", "N", "the control's TimeOut for each command-line reply (default 10000)"},
      {"--trace", nullptr, "show the stream library's trace lines on standard error"},
      {"--help", nullptr, "show this page"},
  };
  return specs;
}

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Events from the control's threads, waited for on the main thread.
class EventQueue {
 public:
  void Push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    ready_.notify_all();
  }
  bool Pop(std::string& line, std::chrono::steady_clock::time_point until, bool forever) {
    std::unique_lock lock(mutex_);
    auto has = [&] { return !lines_.empty(); };
    if (forever) ready_.wait(lock, has);
    else if (!ready_.wait_until(lock, until, has)) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

struct Context {
  CommandLine& cl;
  std::ostream& out;
  std::ostream& err;
  std::string address;
  std::vector<std::string> args;  // after the command word
};

int Fail(Context& c, const std::string& why) {
  c.err << "vsctl: " << why << "\n";
  return kFailed;
}

int Usage(Context& c, const std::string& why) {
  c.err << "vsctl: " << why << "\nTry 'vsctl --help'.\n";
  return kUsage;
}

// The catalogue's description of the member at `path` in `role`, if any.
const MemberInfo* Describe(const MemberPath& path, MemberRole role) {
  const TypeCatalog& catalog = TypeCatalog::Control();
  const InterfaceInfo* itf = catalog.root();
  if (itf == nullptr) return nullptr;
  for (const auto& name : path.objects) {
    const MemberInfo* m = itf->find(name, MemberRole::Get);
    const ParamInfo* r = m ? m->result() : nullptr;
    if (r == nullptr || r->type.kind != ValueKind::Object) return nullptr;
    itf = catalog.find_interface(r->type.name);
    if (itf == nullptr) return nullptr;
  }
  return itf->find(path.member, role);
}

// Texts to the member's [in] arguments.
bool Arguments(const MemberInfo* m, const std::vector<std::string>& texts, std::vector<Variant>& args,
               std::string& why) {
  std::vector<const ParamInfo*> inputs;
  if (m != nullptr) inputs = m->inputs();
  if (m != nullptr && inputs.size() != texts.size()) {
    why = m->name + " takes " + std::to_string(inputs.size()) + " argument(s)";
    for (size_t i = 0; i < inputs.size(); ++i) why += (i == 0 ? ": " : ", ") + inputs[i]->name;
    return false;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    Variant v;
    if (!ParseValue(texts[i], m ? &inputs[i]->type : nullptr, v, why)) return false;
    args.push_back(v);
  }
  return true;
}

int Info(Context& c) {
  StreamSession session;
  std::string why;
  if (!session.Open(c.address, c.cl.user(), c.cl.password(), why)) return Fail(c, why);
  c.out << "stream: " << session.description().text() << "\n";
  c.out << "mac: " << session.description().mac_text() << "\n";
  return kOk;
}

int Get(Context& c, ControlHost& host) {
  if (c.args.empty()) return Usage(c, "get needs a property, e.g. get Base.Brightness");
  const MemberPath path = MemberPath::Parse(c.args[0]);
  const MemberInfo* m = Describe(path, MemberRole::Get);
  std::vector<Variant> args;
  std::string why;
  if (!Arguments(m, {c.args.begin() + 1, c.args.end()}, args, why)) return Usage(c, why);
  Variant value;
  if (!host.Get(path, args, value, why)) return Fail(c, why);
  const ParamInfo* r = m ? m->result() : nullptr;
  c.out << FormatValue(value, r ? &r->type : nullptr) << "\n";
  return kOk;
}

int Set(Context& c, ControlHost& host) {
  if (c.args.size() < 2) return Usage(c, "set needs a property and a value, e.g. set Base.Brightness 128");
  const MemberPath path = MemberPath::Parse(c.args[0]);
  const MemberInfo* m = Describe(path, MemberRole::Put);
  if (m == nullptr && Describe(path, MemberRole::Get) != nullptr)
    return Fail(c, path.text() + " is read-only");
  std::vector<Variant> args;
  std::string why;
  if (!Arguments(m, {c.args.begin() + 1, c.args.end()}, args, why)) return Usage(c, why);
  if (!host.Put(path, args, why)) return Fail(c, why);
  return kOk;
}

int Call(Context& c, ControlHost& host) {
  if (c.args.empty()) return Usage(c, "call needs a method, e.g. call Utility.CaptureIFrame");
  const MemberPath path = MemberPath::Parse(c.args[0]);
  const MemberInfo* m = Describe(path, MemberRole::Method);
  std::vector<Variant> args;
  std::string why;
  if (!Arguments(m, {c.args.begin() + 1, c.args.end()}, args, why)) return Usage(c, why);
  Variant value;
  if (!host.Call(path, args, value, why)) return Fail(c, why);
  const ParamInfo* r = m ? m->result() : nullptr;
  if (value.raw().vt != VT_EMPTY) c.out << FormatValue(value, r ? &r->type : nullptr) << "\n";
  return kOk;
}

int Dump(Context& c, ControlHost& host) {
  DumpOptions options;
  options.show_secrets = c.cl.has("--show-secrets");
  const auto entries = DumpSettings(host, options);
  if (c.cl.has("--json")) PrintJson(entries, c.out);
  else PrintTable(entries, c.out);
  return kOk;
}

Variant ModeArgument(Context& c, bool& ok) {
  const std::string mode = c.cl.value("--mode", "http");
  ok = mode == "http" || mode == "tcp";
  return Variant::Long(mode == "tcp" ? zelEvtModeTCP : zelEvtModeHTTP);
}

int Events(Context& c, ControlHost& host, EventQueue& queue) {
  std::string why;
  auto count = c.cl.number("--count", 0, 0, 1000000, why);
  auto seconds = c.cl.number("--seconds", 10, 0, 86400, why);
  if (!count || !seconds) return Usage(c, why);
  bool ok = false;
  Variant mode = ModeArgument(c, ok);
  if (!ok) return Usage(c, "--mode is http or tcp");
  Variant ignored;
  if (!host.Call(MemberPath::Parse("EventChannel.Connect"), {mode}, ignored, why)) return Fail(c, why);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
  long seen = 0;
  std::string line;
  while ((*count == 0 || seen < *count) && queue.Pop(line, until, *seconds == 0)) {
    c.out << line << "\n" << std::flush;
    ++seen;
  }
  host.Call(MemberPath::Parse("EventChannel.Disconnect"), {}, ignored, why);
  if (*count != 0 && seen < *count) return Fail(c, "no event within " + std::to_string(*seconds) + " s");
  return kOk;
}

int Rs485(Context& c, ControlHost& host, EventQueue& queue) {
  if (c.args.size() != 1) return Usage(c, "rs485 needs the bytes in hexadecimal, e.g. rs485 01A2FF");
  std::string why;
  auto wait = c.cl.number("--wait-ms", 3000, 0, 600000, why);
  if (!wait) return Usage(c, why);
  Variant ignored;
  if (!host.Call(MemberPath::Parse("RS485.Send"), {Variant::Text(c.args[0])}, ignored, why)) return Fail(c, why);
  std::string answer;
  const bool got = queue.Pop(answer, std::chrono::steady_clock::now() + std::chrono::milliseconds(*wait), false);
  host.Call(MemberPath::Parse("RS485.Close"), {}, ignored, why);
  // Close reports what was still pending.
  if (!got) queue.Pop(answer, std::chrono::steady_clock::now() + std::chrono::milliseconds(200), false);
  if (answer.empty()) return Fail(c, "no answer from the RS485 port");
  c.out << answer << "\n";
  return kOk;
}

int Ptz(Context& c, ControlHost& host) {
  if (c.args.size() != 1) return Usage(c, "ptz needs one request, e.g. ptz left");
  std::string why;
  auto last_out = c.cl.number("--last-out", 0, -2147483647L, 2147483647L, why);
  auto interval = c.cl.number("--interval", 0, -2147483647L, 2147483647L, why);
  if (!last_out || !interval) return Usage(c, why);
  Variant ignored;
  if (!host.Call(MemberPath::Parse("PTZ.Control"),
                 {Variant::Text(c.args[0]), Variant::Long(static_cast<int>(*last_out)),
                  Variant::Long(static_cast<int>(*interval))},
                 ignored, why))
    return Fail(c, why);
  // The request worker sends on its own thread and drops what is still
  // queued when the control goes: give it a moment to send this one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return kOk;
}

int Motion(Context& c, ControlHost& host) {
  bool mode_ok = false;
  Variant mode = ModeArgument(c, mode_ok);
  if (!mode_ok) return Usage(c, "--mode is http or tcp");
  const bool get = !c.args.empty() && c.args[0] == "get" && c.args.size() == 2;
  const bool set = !c.args.empty() && c.args[0] == "set" && c.args.size() == 6;
  if (!get && !set) return Usage(c, "motion get N | motion set N LX LY RX RY");
  std::vector<Variant> args{mode};
  std::string why;
  for (size_t i = 1; i < c.args.size(); ++i) {
    Variant v;
    const ValueType type{ValueKind::Short, {}};
    if (!ParseValue(c.args[i], &type, v, why)) return Usage(c, why);
    args.push_back(v);
  }
  Variant ignored;
  if (set) {
    if (!host.Call(MemberPath::Parse("EventChannel.SetMotionRegion"), args, ignored, why)) return Fail(c, why);
    return kOk;
  }
  // The four corners come back through by-reference arguments.
  short corners[4] = {};
  for (short& corner : corners) {
    Variant ref;
    ref.get()->vt = VT_I2 | VT_BYREF;
    ref.get()->piVal = &corner;
    args.push_back(ref);
  }
  if (!host.Call(MemberPath::Parse("EventChannel.GetMotionRegion"), args, ignored, why)) return Fail(c, why);
  c.out << corners[0] << " " << corners[1] << " " << corners[2] << " " << corners[3] << "\n";
  return kOk;
}

}  // namespace

std::string Help() {
  return "Usage: vsctl [OPTIONS] ADDRESS COMMAND [ARGS...]\n"
         "Reads and writes the video server's settings through the control's\n"
         "IDispatch, by the names of its type library.\n"
         "\n"
         "Commands:\n"
         "  info                      stream description and MAC address\n"
         "  get OBJECT.PROP [INDEX]   read a setting            vsctl 127.0.0.5 get Base.Brightness\n"
         "  set OBJECT.PROP [INDEX] VALUE\n"
         "                            write a setting           vsctl 127.0.0.5 set Base.Brightness 128\n"
         "  call OBJECT.METHOD [ARG...]\n"
         "                            call a method             vsctl 127.0.0.5 call Utility.CaptureIFrame\n"
         "  dump [--json]             every readable setting    vsctl 127.0.0.5 dump --json\n"
         "  events                    print each event-channel line\n"
         "                                                      vsctl 127.0.0.5 events --count 1\n"
         "  rs485 HEX                 send bytes to the RS485 port, print the answer\n"
         "                                                      vsctl 127.0.0.5 rs485 01A2FF\n"
         "  ptz REQUEST               queue a pan/tilt/zoom request\n"
         "                                                      vsctl 127.0.0.5 ptz left\n"
         "  motion get N              motion region N (0..9): LX LY RX RY\n"
         "  motion set N LX LY RX RY  change motion region N    vsctl 127.0.0.5 motion set 1 0 0 40 30\n"
         "\n"
         "Values: numbers, true/false, enumeration constants by name (zelCBR512K)\n"
         "or number, text as it stands. Indexed settings take the index first\n"
         "(vsctl ADDR get SMTP.MailServer zelMailServer0).\n"
         "\n"
         "Options:\n" +
         OptionHelp(CredentialOptions()) + OptionHelp(Options()) +
         "\n"
         "Exit status: 0 success, 1 the server or the control refused, 2 bad usage.\n";
}

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CommandLine cl;
  std::string why;
  Context c{cl, out, err, {}, {}};
  if (!cl.Parse(argc, argv, Options(), why)) return Usage(c, why);
  if (cl.has("--help")) {
    out << Help();
    return kOk;
  }
  if (cl.words().size() < 2) return Usage(c, "an address and a command are needed");
  c.address = cl.words()[0];
  const std::string command = cl.words()[1];
  c.args.assign(cl.words().begin() + 2, cl.words().end());

  if (command == "info") return Info(c);
  static const char* kCommands[] = {"get", "set", "call", "dump", "events", "rs485", "ptz", "motion"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
    return Usage(c, "unknown command '" + command + "'");
  auto timeout = cl.number("--timeout-ms", 10000, 0, 30000, why);
  if (!timeout) return Usage(c, why);

  auto host = ControlHost::Create(why);
  if (!host) return Fail(c, why);
  EventQueue queue;
  ControlEvents events;
  events.rs485 = [&queue](const std::string& m) { queue.Push(Trimmed(m)); };
  events.event_channel = [&queue](const std::string& m) { queue.Push(Trimmed(m)); };
  host->SetEvents(events);
  host->control()->put_TimeOut(static_cast<short>(*timeout));
  if (!host->Connect(c.address, cl.user(), cl.password(), why)) return Fail(c, "connect to " + c.address + ": " + why);

  if (command == "get") return Get(c, *host);
  if (command == "set") return Set(c, *host);
  if (command == "call") return Call(c, *host);
  if (command == "dump") return Dump(c, *host);
  if (command == "events") return Events(c, *host, queue);
  if (command == "rs485") return Rs485(c, *host, queue);
  if (command == "ptz") return Ptz(c, *host);
  return Motion(c, *host);
}

}  // namespace kit::tools::vsctl
