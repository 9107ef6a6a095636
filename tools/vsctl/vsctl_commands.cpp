/*
 * Carries out one vsctl command against the video server. Run parses the command line, finds the
 * command's row in kCommands, lets its check function judge the arguments, connects and then calls
 * its run function. Context carries everything between these steps: a check may store converted
 * arguments in values, and the run function uses them. Lines that arrive on the control's threads
 * pass through an EventQueue to the main thread, which prints them. Results go to out, messages to
 * err, and the returned number is the exit status.
 */
#include "vsctl/vsctl_commands.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include "common/command_line.h"
#include "common/error_lines.h"
#include "common/json_text.h"
#include "common/trace_lines.h"
#include "host/connect_report.h"
#include "host/control_host.h"
#include "host/media_tap.h"
#include "host/stream_session.h"
#include "vsctl/settings_dump.h"

namespace kit::tools::vsctl {

using namespace kit::host;

namespace {

// One list serves both the parser and the help page, so an option added here is accepted and
// described. The defaults named in the texts are written again in the cl.number calls, and both
// places must be changed together.
const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> specs = {
      {"--json", nullptr,
       "info, get, dump, events: print JSON (events: one object per line, with its time)"},
      {"--show-secrets", nullptr, "dump: show password settings instead of ****"},
      {"--mode", "http|tcp",
       "events, motion: event channel on port 80 (http, default) or 9001/9002 (tcp)"},
      {"--count", "N", "events: stop after N events (default: run until --seconds)"},
      {"--seconds", "N", "events: stop after N seconds (default 10; 0 runs until interrupted)"},
      {"--wait-ms", "N", "rs485: how long to wait for the answer (default 3000)"},
      {"--last-out", "N", "ptz: the request's LastOut argument (default 0)"},
      {"--interval", "N", "ptz: the request's Interval argument (default 0)"},
      {"--timeout-ms", "N", "the control's TimeOut for each command-line reply (default 10000)"},
      {"--trace", nullptr, "show the libraries' trace lines on standard error"},
      {"--help", nullptr, "show this page (also -h)"},
      {"--version", nullptr, "show the version"},
  };
  return specs;
}

// These are the exit statuses that the last line of Help promises to scripts. kUsage is for a
// command line that has to be written differently, kFailed for a request that did not succeed.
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
  // Returns false only when the deadline passes with nothing queued, and then leaves line as it
  // was. A line already queued is returned even if the deadline is over, because the predicate is
  // tested before the time counts. With forever set, until is ignored.
  bool Pop(std::string& line, std::chrono::steady_clock::time_point until, bool forever) {
    std::unique_lock lock(mutex_);
    auto has = [&] { return !lines_.empty(); };
    if (forever)
      ready_.wait(lock, has);
    else if (!ready_.wait_until(lock, until, has))
      return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
};

// Takes off line ends only, however many there are: "01A2\r\n" becomes "01A2", while spaces at the
// end stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Filled in step by step by Run. The check functions run while host and queue are still null and
// must not use them; run functions get both if their row has uses_control set. The references
// belong to Run and its caller, so a Context must not outlive that call.
struct Context {
  CommandLine& cl;
  std::ostream& out;
  std::ostream& err;
  std::string address;
  std::vector<std::string> args;  // after the command word
  const LibraryTrace* trace = nullptr;
  ControlHost* host = nullptr;  // for the commands that use the control
  EventQueue* queue = nullptr;
  std::vector<Variant> values;  // the arguments, checked before connecting
};

// Returns the status, so that a caller can report and leave in one statement: return Fail(c, why).
int Fail(Context& c, const std::string& why) {
  c.err << "vsctl: " << why << "\n";
  return kFailed;
}

int Usage(Context& c, const std::string& why) {
  c.err << "vsctl: " << why << "\n" << TryHelp("vsctl");
  return kUsage;
}

// The interface reached through `objects` from the control, or null.
const InterfaceInfo* InterfaceAt(const std::vector<std::string>& objects) {
  // Starts at the root, so an empty list gives the control's own interface. Each name must be a
  // readable property whose result is an object; that result's type name leads to the next
  // interface. For "Base.Hue" the list holds just Base, as the last part is the member.
  const TypeCatalog& catalog = TypeCatalog::Control();
  const InterfaceInfo* itf = catalog.root();
  for (const auto& name : objects) {
    if (itf == nullptr) return nullptr;
    const MemberInfo* m = itf->find(name, MemberRole::Get);
    const ParamInfo* r = m ? m->result() : nullptr;
    if (r == nullptr || r->type.kind != ValueKind::Object) return nullptr;
    itf = catalog.find_interface(r->type.name);
  }
  return itf;
}

// The catalogue's description of the member at `path` in `role`, if any.
const MemberInfo* Describe(const MemberPath& path, MemberRole role) {
  const InterfaceInfo* itf = InterfaceAt(path.objects);
  return itf ? itf->find(path.member, role) : nullptr;
}

// "Base.Nope: no such member; did you mean Base.Hue?" when the catalogue
// knows better; empty when the member exists or nothing is known.
std::string UnknownMember(const MemberPath& path) {
  if (TypeCatalog::Control().root() == nullptr) return {};
  std::vector<std::string> prefix;
  for (const auto& name : path.objects) {
    std::vector<std::string> next = prefix;
    next.push_back(name);
    if (InterfaceAt(next) == nullptr) {
      // Only members that lead to an object are offered here. For a mistyped object in front of a
      // property, the name of a method or a plain setting would be no help.
      std::vector<std::string> objects;
      if (const InterfaceInfo* itf = InterfaceAt(prefix))
        for (const auto& member : itf->members)
          if (const ParamInfo* r = member.result(); r && r->type.kind == ValueKind::Object)
            objects.push_back(member.name);
      const std::string near = NearestName(name, objects);
      return MemberPath{prefix, name}.text() + ": no such object" +
             (near.empty() ? "" : "; did you mean " + MemberPath{prefix, near}.text() + "?");
    }
    prefix = std::move(next);
  }
  const InterfaceInfo* itf = InterfaceAt(path.objects);
  if (itf == nullptr) return {};
  std::vector<std::string> names;
  for (const auto& member : itf->members) {
    // The role does not matter here: a property that can only be read passes when it is to be set,
    // and CheckMember then gives the more exact message.
    if (SameName(member.name, path.member)) return {};
    names.push_back(member.name);
  }
  const std::string near = NearestName(path.member, names);
  return path.text() + ": no such member" +
         (near.empty() ? "" : "; did you mean " + MemberPath{path.objects, near}.text() + "?");
}

// Texts to the member's [in] arguments.
bool Arguments(const MemberInfo* m, const std::vector<std::string>& texts,
               std::vector<Variant>& args, std::string& why) {
  std::vector<const ParamInfo*> inputs;
  // Without a description the number of texts is not checked and each is parsed with no type to go
  // by. With one, count and types must fit: a single text for a member with two inputs is refused
  // with a message that names both. For a property being set, the new value is the last input,
  // after any index.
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

// ------------------------------------------------------------ the checks
// Each runs before anything connects: a usage error costs no connection.

int CheckNothing(Context&) { return kOk; }

// get, set and call: the member exists in that role, the arguments fit it.
int CheckMember(Context& c, MemberRole role, const char* example) {
  // A property to be set needs at least two words, its path and the value; for the other roles the
  // path is enough.
  if (c.args.empty() || (role == MemberRole::Put && c.args.size() < 2)) return Usage(c, example);
  const MemberPath path = MemberPath::Parse(c.args[0]);
  if (const std::string unknown = UnknownMember(path); !unknown.empty()) return Fail(c, unknown);
  // Null when the name exists but not in this role, for example a method given to get. The check
  // then goes on without types, and the call to the control decides.
  const MemberInfo* m = Describe(path, role);
  // Comes before the arguments are parsed, so that a read-only property is reported as such and
  // not as a wrong value. The status is kFailed, as the command line itself was well formed.
  if (role == MemberRole::Put && m == nullptr && Describe(path, MemberRole::Get) != nullptr)
    return Fail(c, path.text() + " is read-only");
  std::string why;
  if (!Arguments(m, {c.args.begin() + 1, c.args.end()}, c.values, why)) return Usage(c, why);
  return kOk;
}

int CheckGet(Context& c) {
  return CheckMember(c, MemberRole::Get, "get needs a property, e.g. get Base.Brightness");
}
int CheckSet(Context& c) {
  return CheckMember(c, MemberRole::Put,
                     "set needs a property and a value, e.g. set Base.Brightness 128");
}
int CheckCall(Context& c) {
  return CheckMember(c, MemberRole::Method, "call needs a method, e.g. call Utility.CaptureIFrame");
}

// Sets mode in any case, to HTTP for a word it does not know; only the return value tells whether
// the word was valid. Events can ignore that value because CheckEvents has already tested it.
bool ModeArgument(Context& c, Variant& mode) {
  const std::string text = c.cl.value("--mode", "http");
  mode = Variant::Long(text == "tcp" ? zelEvtModeTCP : zelEvtModeHTTP);
  return text == "http" || text == "tcp";
}

int CheckEvents(Context& c) {
  std::string why;
  if (!c.args.empty()) return Usage(c, "events takes no arguments");
  // Events makes the same two calls again and dereferences the results without a test. That holds
  // only while the option names and limits are the same in both places, so change them together.
  if (!c.cl.number("--count", 0, 0, 1000000, why) || !c.cl.number("--seconds", 10, 0, 86400, why))
    return Usage(c, why);
  Variant mode;
  if (!ModeArgument(c, mode)) return Usage(c, "--mode is http or tcp");
  return kOk;
}

int CheckRs485(Context& c) {
  if (c.args.size() != 1)
    return Usage(c, "rs485 needs the bytes in hexadecimal, e.g. rs485 01A2FF");
  const std::string& hex = c.args[0];
  // isxdigit needs an unsigned value, hence the lambda's parameter type. An empty text would pass
  // all_of, so it is tested separately. "01A2FF" is accepted as three bytes, "01A" is refused for
  // its odd length.
  const bool digits =
      std::all_of(hex.begin(), hex.end(), [](unsigned char ch) { return std::isxdigit(ch) != 0; });
  if (hex.empty() || hex.size() % 2 != 0 || !digits)
    return Usage(c, "rs485 wants whole bytes in hexadecimal (two digits each, e.g. 01A2FF), not '" +
                        hex + "'");
  std::string why;
  if (!c.cl.number("--wait-ms", 3000, 0, 600000, why)) return Usage(c, why);
  return kOk;
}

int CheckPtz(Context& c) {
  if (c.args.size() != 1 || c.args[0].empty())
    return Usage(c, "ptz needs one request, e.g. ptz left");
  // The request is the path of an HTTP request line.
  if (c.args[0].find_first_of(" \t\r\n") != std::string::npos)
    return Usage(c, "a ptz request is one word, without spaces or line breaks");
  std::string why;
  // The limits keep both numbers within a 32-bit int, so the casts in Ptz lose nothing.
  if (!c.cl.number("--last-out", 0, -2147483647L, 2147483647L, why) ||
      !c.cl.number("--interval", 0, -2147483647L, 2147483647L, why))
    return Usage(c, why);
  return kOk;
}

int CheckMotion(Context& c) {
  Variant mode;
  if (!ModeArgument(c, mode)) return Usage(c, "--mode is http or tcp");
  // The word get or set counts as an argument: get with its region makes 2, set with the region
  // and four corners makes 6.
  const bool get = !c.args.empty() && c.args[0] == "get" && c.args.size() == 2;
  const bool set = !c.args.empty() && c.args[0] == "set" && c.args.size() == 6;
  if (!get && !set) return Usage(c, "motion get N | motion set N LX LY RX RY");
  // The mode goes first because the values are passed to the control in this order. "motion set 1
  // 0 0 40 30" gives the mode followed by 1, 0, 0, 40 and 30; "motion get 1" gives the mode and 1,
  // and Motion adds the rest.
  c.values.push_back(mode);
  std::string why;
  for (size_t i = 1; i < c.args.size(); ++i) {
    Variant v;
    const ValueType type{ValueKind::Short, {}};
    if (!ParseValue(c.args[i], &type, v, why)) return Usage(c, why);
    c.values.push_back(v);
  }
  return kOk;
}

// ------------------------------------------------------------ the commands

std::string DescriptionJson(const StreamDescription& d) {
  // The audio rate is worked out from a code: 0 gives 16 kbit, 1 gives 24 and 3 gives 40. An
  // audio_format other than 1 is written as A-law. The numbers are unquoted, the texts go through
  // JsonString.
  return "{\"width\": " + std::to_string(d.width) + ", \"height\": " + std::to_string(d.height) +
         ", \"audio_law\": " + JsonString(d.audio_format == 1 ? "u-law" : "A-law") +
         ", \"audio_kbit\": " + std::to_string(16 + 8 * d.bit_rate) +
         ", \"mac\": " + JsonString(d.mac_text()) + "}";
}

int Info(Context& c) {
  // The session is opened here, not by Run, since this command works without the control. Notes
  // during the connection go to err, which leaves out with nothing but the result.
  StreamSession session;
  std::string why;
  if (!ConnectWithNotice(
          [&] { return session.Open(c.address, c.cl.user(), c.cl.password(), why); }, *c.trace,
          [&c](const std::string& note) { c.err << "vsctl: " << note << "\n"
                                                << std::flush; }))
    return Fail(c, why);
  if (c.cl.has("--json")) {
    c.out << DescriptionJson(session.description()) << "\n";
    return kOk;
  }
  c.out << "stream: " << session.description().text() << "\n";
  c.out << "mac: " << session.description().mac_text() << "\n";
  return kOk;
}

int Get(Context& c) {
  const MemberPath path = MemberPath::Parse(c.args[0]);
  Variant value;
  std::string why;
  if (!c.host->Get(path, c.values, value, why)) return Fail(c, why);
  const MemberInfo* m = Describe(path, MemberRole::Get);
  const ParamInfo* r = m ? m->result() : nullptr;
  // The declared type goes along to the formatter, as an enumeration or an object cannot be told
  // from the raw value alone. It is null when the catalogue has no such property.
  const host::ValueType* type = r ? &r->type : nullptr;
  c.out << (c.cl.has("--json") ? JsonValue(value, type) : FormatValue(value, type)) << "\n";
  return kOk;
}

// "range 1..30" from the type library, for a refused value.
std::string RangeOf(const MemberPath& path) {
  for (const MemberRole role : {MemberRole::Put, MemberRole::Get})
    if (const MemberInfo* m = Describe(path, role); m && m->doc.rfind("range ", 0) == 0)
      return m->doc;
  return {};
}

// Prints nothing on success; the exit status is the answer. In c.values an index comes before the
// new value, the order in which the words were given.
int Set(Context& c) {
  const MemberPath path = MemberPath::Parse(c.args[0]);
  std::string why;
  if (c.host->Put(path, c.values, why)) return kOk;
  if (const std::string range = RangeOf(path); !range.empty()) why += " (valid " + range + ")";
  return Fail(c, why);
}

int Call(Context& c) {
  const MemberPath path = MemberPath::Parse(c.args[0]);
  Variant value;
  std::string why;
  if (!c.host->Call(path, c.values, value, why)) return Fail(c, why);
  const MemberInfo* m = Describe(path, MemberRole::Method);
  const ParamInfo* r = m ? m->result() : nullptr;
  // A method without a result leaves the value empty, and then no line is printed, not even a
  // blank one.
  if (value.raw().vt != VT_EMPTY) c.out << FormatValue(value, r ? &r->type : nullptr) << "\n";
  return kOk;
}

// A setting that could not be read shows up in the output with its reason, or as null in JSON, and
// does not change the exit status.
int Dump(Context& c) {
  DumpOptions options;
  options.show_secrets = c.cl.has("--show-secrets");
  const auto entries = DumpSettings(*c.host, options);
  if (c.cl.has("--json"))
    PrintJson(entries, c.out);
  else
    PrintTable(entries, c.out);
  return kOk;
}

// "2026-12-24T14:35:22.123Z"
std::string UtcStamp() {
  // Seconds and milliseconds come from this one reading of the clock. Two readings could fall on
  // either side of a full second and give a stamp almost a second off.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return text;
}

int Events(Context& c) {
  std::string why;
  const long count = *c.cl.number("--count", 0, 0, 1000000, why);
  const long seconds = *c.cl.number("--seconds", 10, 0, 86400, why);
  Variant mode;
  ModeArgument(c, mode);
  // What goes wrong on the channel's threads while we listen is a failure
  // of this run.
  std::atomic<bool> failed{false};
  // The mutex, lines and failed must be declared before restore. Locals are destroyed in reverse
  // order, so the previous handlers are back in place before the things that the error handler
  // refers to are gone.
  std::mutex lines_mutex;
  ErrorLines lines;  // a channel in trouble does not flood the terminal
  // The handler reaches into this frame: it is put back before we leave.
  struct Restore {
    ControlHost& host;
    ControlEvents previous;
    ~Restore() { host.SetEvents(previous); }
  } restore{*c.host, c.host->events()};
  // Begins as a copy of the handlers set by Run, so the event lines still reach the queue and only
  // the error handler is replaced.
  ControlEvents events = restore.previous;
  events.error = [&](short code, const std::string& message) {
    // Set before anything is filtered: an error that ErrorLines holds back from the terminal still
    // makes the run fail.
    failed = true;
    std::lock_guard lock(lines_mutex);
    const std::string line =
        lines.Admit(code, "vsctl: error " + std::to_string(code) + ": " + message,
                    std::chrono::steady_clock::now());
    if (!line.empty()) c.err << line << "\n" << std::flush;
  };
  // Done before the channel is connected, so that trouble during the connection is noticed as
  // well.
  c.host->SetEvents(events);
  Variant ignored;
  if (!c.host->Call(MemberPath::Parse("EventChannel.Connect"), {mode}, ignored, why))
    return Fail(c, why);
  // Taken after the connection is made, so the time spent connecting does not shorten the
  // listening time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long seen = 0;
  std::string line;
  // A count of 0 means no limit, and seconds of 0 makes Pop wait without a deadline. The count is
  // tested first, so that after the last wanted event the loop ends without waiting for another.
  while ((count == 0 || seen < count) && c.queue->Pop(line, until, seconds == 0)) {
    if (c.cl.has("--json"))
      c.out << "{\"time\": " << JsonString(UtcStamp()) << ", \"line\": " << JsonString(line)
            << "}\n";
    else
      c.out << line << "\n";
    // Flushed after each event, so that a program reading through a pipe gets the line at once and
    // not when a buffer fills.
    c.out << std::flush;
    ++seen;
  }
  c.host->Call(MemberPath::Parse("EventChannel.Disconnect"), {}, ignored, why);
  // Too few events are a failure only if a number was asked for; without --count, a quiet channel
  // still gives 0. An error reported on the way gives 1 even when all the events came.
  if (count != 0 && seen < count)
    return Fail(c, "no event within " + std::to_string(seconds) + " s");
  return failed ? kFailed : kOk;
}

int Rs485(Context& c) {
  std::string why;
  const long wait = *c.cl.number("--wait-ms", 3000, 0, 600000, why);
  Variant ignored;
  if (!c.host->Call(MemberPath::Parse("RS485.Send"), {Variant::Text(c.args[0])}, ignored, why))
    return Fail(c, why);
  std::string answer;
  // Close has to follow this wait, as it would cut short an answer still on its way. When nothing
  // came in time, Close may bring out the pending bytes, and the second wait of 200 ms is for
  // those. With --wait-ms 3000 the two waits add up to at most 3.2 s.
  const bool got = c.queue->Pop(
      answer, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait), false);
  c.host->Call(MemberPath::Parse("RS485.Close"), {}, ignored, why);
  // Close reports what was still pending.
  if (!got)
    c.queue->Pop(answer, std::chrono::steady_clock::now() + std::chrono::milliseconds(200), false);
  // Covers both cases: no line arrived, or the one that did was empty once its line ends were
  // taken off.
  if (answer.empty()) return Fail(c, "no answer from the RS485 port");
  c.out << answer << "\n";
  return kOk;
}

int Ptz(Context& c) {
  std::string why;
  // CheckPtz has made the same call with the same limits, so the result is known to hold a number.
  const long last_out = *c.cl.number("--last-out", 0, -2147483647L, 2147483647L, why);
  const long interval = *c.cl.number("--interval", 0, -2147483647L, 2147483647L, why);
  Variant ignored;
  if (!c.host->Call(MemberPath::Parse("PTZ.Control"),
                    {Variant::Text(c.args[0]), Variant::Long(static_cast<int>(last_out)),
                     Variant::Long(static_cast<int>(interval))},
                    ignored, why))
    return Fail(c, why);
  // The request worker sends on its own thread and drops what is still
  // queued when the control goes: give it a moment to send this one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Success means that the control accepted the request, not that the camera has moved.
  return kOk;
}

int Motion(Context& c) {
  Variant ignored;
  std::string why;
  if (c.args[0] == "set") {
    if (!c.host->Call(MemberPath::Parse("EventChannel.SetMotionRegion"), c.values, ignored, why))
      return Fail(c, why);
    return kOk;
  }
  // The four corners come back through by-reference arguments.
  short corners[4] = {};
  std::vector<Variant> args = c.values;
  for (short& corner : corners) {
    Variant ref;
    ref.get()->vt = VT_I2 | VT_BYREF;
    ref.get()->piVal = &corner;
    args.push_back(ref);
  }
  if (!c.host->Call(MemberPath::Parse("EventChannel.GetMotionRegion"), args, ignored, why))
    return Fail(c, why);
  c.out << corners[0] << " " << corners[1] << " " << corners[2] << " " << corners[3] << "\n";
  return kOk;
}

// A command is a pair of functions: check judges the words and may fill Context::values, run does
// the work and may count on check having returned kOk.
struct CommandRow {
  const char* name;
  bool uses_control;  // info reads the stream description without it
  int (*check)(Context&);
  int (*run)(Context&);
};

// Run looks commands up here and takes its suggestions for a mistyped one from the same names. The
// names must differ, as the search does not stop at the first match. The command section in Help
// is written by hand and needs its own entry.
constexpr CommandRow kCommands[] = {
    {"info", false, CheckNothing, Info},   {"get", true, CheckGet, Get},
    {"set", true, CheckSet, Set},          {"call", true, CheckCall, Call},
    {"dump", true, CheckNothing, Dump},    {"events", true, CheckEvents, Events},
    {"rs485", true, CheckRs485, Rs485},    {"ptz", true, CheckPtz, Ptz},
    {"motion", true, CheckMotion, Motion},
};

}  // namespace

// Only the options are generated, from the lists the parser uses, so they follow a change there by
// themselves.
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
         "(vsctl ADDR get SMTP.MailServer zelMailServer0). Every object, member and\n"
         "constant: typelib-dump prints the control's type library.\n"
         "\n"
         "Options:\n" +
         OptionHelp(CredentialOptions()) + OptionHelp(Options()) +
         "\n"
         "Exit status: 0 success, 1 the server or the control refused, 2 bad usage.\n";
}

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CommandLine cl;
  std::string why;
  Context c{cl, out, err, {}, {}, nullptr, nullptr, nullptr, {}};
  if (!cl.Parse(argc, argv, Options(), why)) return Usage(c, why);
  // Help and version are answered before the words are counted, so both work without an address or
  // a command.
  if (cl.has("--help")) {
    out << Help();
    return kOk;
  }
  if (cl.has("--version")) {
    out << VersionLine("vsctl");
    return kOk;
  }
  if (cl.words().size() < 2) return Usage(c, "an address and a command are needed");
  c.address = cl.words()[0];
  const std::string command = cl.words()[1];
  // The count above makes sure of two words; with exactly two, args is simply empty.
  c.args.assign(cl.words().begin() + 2, cl.words().end());
  const CommandRow* row = nullptr;
  for (const CommandRow& r : kCommands)
    if (command == r.name) row = &r;
  if (row == nullptr) {
    std::vector<std::string> names;
    for (const CommandRow& r : kCommands) names.emplace_back(r.name);
    const std::string near = NearestName(command, names);
    return Usage(c, "unknown command '" + command + "'" +
                        (near.empty() ? "" : "; did you mean " + near + "?"));
  }
  // The upper limit of 30000 is below 32767, the largest short, so the cast for put_TimeOut
  // further down keeps the value.
  auto timeout = cl.number("--timeout-ms", 10000, 0, 30000, why);
  if (!timeout) return Usage(c, why);
  if (!cl.CheckPassword(why)) return Usage(c, why);
  // The libraries' trace lines: what tells vsctl that a login is answered,
  // and on standard error with --trace.
  const LibraryTrace trace(TraceLinesToStderr(cl.has("--trace")));
  c.trace = &trace;
  if (!row->uses_control) {
    // Such a command runs with c.host and c.queue still null and makes its own connection.
    if (const int status = row->check(c); status != kOk) return status;
    return row->run(c);
  }

  // The control comes first: it brings the type library the checks read.
  auto host = ControlHost::Create(why);
  if (!host) return Fail(c, why);
  // A refusal here ends the run before Connect is reached. The checked values are then waiting in
  // c for the run function.
  if (const int status = row->check(c); status != kOk) return status;
  EventQueue queue;
  ControlEvents events;
  // Answers from the serial port and event lines share one queue. A run carries out a single
  // command, which reads whichever kind it asked for. The handlers only trim and queue, leaving
  // the printing to the main thread.
  events.rs485 = [&queue](const std::string& m) { queue.Push(Trimmed(m)); };
  events.event_channel = [&queue](const std::string& m) { queue.Push(Trimmed(m)); };
  // Set before Connect, so that nothing the control reports from the start of the connection is
  // missed.
  host->SetEvents(events);
  host->control()->put_TimeOut(static_cast<short>(*timeout));
  // vsctl plays no sound: the control opens no sound device at all.
  if (auto tap = MediaTapOf(*host)) tap->put_SoundOutput(VARIANT_FALSE);
  if (!ConnectWithNotice(
          [&] { return host->Connect(c.address, cl.user(), cl.password(), why); }, trace,
          [&err](const std::string& note) { err << "vsctl: " << note << "\n"
                                                << std::flush; }))
    return Fail(c, "connect to " + c.address + ": " + why);
  // Filled in only after a successful connection, so a run function that finds a host here can use
  // it straight away.
  c.host = host.get();
  c.queue = &queue;
  return row->run(c);
}

}  // namespace kit::tools::vsctl
