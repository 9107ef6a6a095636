/*
 * Turns the program's arguments into a CommandLine and writes the help text, both from the same
 * two tables, so a new row is parsed and documented at once. ParseCommandLine looks up each
 * argument in the list from Specs and lets that row's apply function check the value and store it.
 * The first failure sets the error text and ends the parse. Checks that involve several options,
 * the bridge port clash and the MAC derived from the bind address, wait until all arguments are
 * read.
 */
#include "emulator/vsemu_options.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "emulator/resolution.h"
#include "emulator/vsemu_console.h"

namespace emulator {
namespace {

// Ties a fault's name to its flag through a member pointer, so SetFaultByName, FaultNames and
// HelpText need no code per fault.
struct FaultSwitch {
  const char* name;
  bool Faults::*flag;
  const char* help;
};

// The order here is the order in the help text and in FaultNames. Only on/off faults fit; the
// reply delay is a number and has an option of its own, --reply-delay.
const FaultSwitch kFaultSwitches[] = {
    {"bad-header-id", &Faults::bad_header_id, "video packets start 00 00 01 A6"},
    {"data-size-zero", &Faults::data_size_zero,
     "a packet header with data_size 0 before each frame"},
    {"data-size-1025", &Faults::data_size_1025,
     "the first packet of each frame has data_size 1025"},
    {"oversized-frame", &Faults::oversized_frame, "video frames padded past 65536 bytes"},
    {"description-without-control", &Faults::description_without_control,
     "the stream description lacks has_control_data"},
    {"no-stream-description", &Faults::no_stream_description, "reply header, then silence"},
    {"stall-stream", &Faults::stall_stream, "the stream stops, the connection stays"},
    {"close-mid-frame", &Faults::close_mid_frame, "the stream closes in the middle of a frame"},
    {"login-never-answered", &Faults::login_never_answered,
     "console and motion-region logins get no answer"},
    {"replies-never", &Faults::replies_never, "command-line and motion-region replies never come"},
    {"no-mode-line", &Faults::no_mode_line, "\"telnetswitch\" is never answered"},
    {"single-cr-replies", &Faults::single_cr_replies, "replies end in CR LF instead of CR CR LF"},
    {"echo-lines", &Faults::echo_lines, "every received command line is echoed first"},
    {"banner-lines", &Faults::banner_lines, "banner and prompt lines after the port-23 login"},
    {"overlong-line", &Faults::overlong_line, "a 4096-byte line in place of every reply"},
    {"fail-answers", &Faults::fail_answers,
     "every command and motion-region request answers its failure line"},
    {"busy-answers", &Faults::busy_answers, "sendmail and snapshot answer BUSY"},
    {"refuse-connections", &Faults::refuse_connections, "every port refuses connections"},
    {"refuse-bridge", &Faults::refuse_bridge, "only the RS485 bridge refuses connections"},
};

// The range check comes before the narrowing cast, so 70000 is refused and does not wrap to 4464.
// On failure out keeps its value.
bool ToPort(const std::string& text, uint16_t& out) {
  int v = 0;
  if (!ParseNumber(text, 0, 65535, v)) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// One row per option. When apply returns false, ParseCommandLine reports a bad value and stops, so
// apply itself needs no message.
struct OptionSpec {
  const char* name;
  const char* value;  // nullptr: a switch without value
  const char* help;
  std::function<bool(CommandLine&, const std::string&)> apply;
};

std::vector<OptionSpec> Specs() {
  // This helper and the next two build an apply function for a plain field. The inner lambdas must
  // capture by value, since they outlive the helper's parameters.
  auto text = [](std::string Options::*field) {
    return [field](CommandLine& c, const std::string& v) {
      c.options.*field = v;
      return true;
    };
  };
  auto number = [](int Options::*field, int lo, int hi) {
    return [=](CommandLine& c, const std::string& v) {
      return ParseNumber(v, lo, hi, c.options.*field);
    };
  };
  auto port = [](uint16_t Ports::*field) {
    return
        [field](CommandLine& c, const std::string& v) { return ToPort(v, c.options.ports.*field); };
  };
  return {
      {"--bind", "ADDR", "IPv4 address to serve on (default 127.0.0.1)", text(&Options::bind)},
      {"--user", "NAME", "account user name (default admin)", text(&Options::user)},
      {"--password", "TEXT", "account password (default admin)", text(&Options::password)},
      {"--channel-user", "NAME", "event/motion channel user (default motion)",
       text(&Options::channel_user)},
      {"--channel-password", "TEXT", "event/motion channel password (default viziva482)",
       text(&Options::channel_password)},
      {"--http-port", "N", "stream, console, HTTP-mode channels and PTZ (default 80)",
       port(&Ports::http)},
      {"--command-port", "N", "command line (default 23)", port(&Ports::command)},
      {"--event-port", "N", "event channel, TCP mode (default 9001)", port(&Ports::event)},
      {"--motion-port", "N", "motion regions, TCP mode (default 9002)", port(&Ports::motion)},
      {"--rs485-port", "N", "RS485 bridge (default 4001; \"rs485 set port\" moves it)",
       port(&Ports::rs485)},
      {"--mac", "MAC",
       "MAC address, 00-0A-0B-0C-0D-0E form (default 00-0A and the four bytes of --bind,"
       " 00-0A-7F-00-00-05 for 127.0.0.5)",
       [](CommandLine& c, const std::string& v) {
         // Stored as typed, without a check of the form. mac_given stops ParseCommandLine from
         // deriving an address afterwards, whether --bind comes before or after this option.
         c.options.mac = v;
         c.mac_given = true;
         return true;
       }},
      {"--resolution", "NAME",
       "PAL_CIF (default), PAL_FIELD, PAL_D1, NTSC_CIF, NTSC_FIELD, NTSC_D1, QCIF, VGA, QVGA or 0..8",
       [](CommandLine& c, const std::string& v) {
         // A negative code counts as an unknown name and is refused.
         c.options.resolution = ResolutionCodeByName(v.c_str());
         return c.options.resolution >= 0;
       }},
      {"--frame-rate", "N", "frames per second, 1..30 (default 30)",
       number(&Options::frame_rate, 1, 30)},
      {"--key-interval", "N", "frames from one key frame to the next, 1..255 (default 30)",
       number(&Options::key_interval, 1, 255)},
      {"--cbr", "N", "constant bit rate 1..8 (128K..3M), 0 off (default)",
       number(&Options::cbr, 0, 8)},
      {"--compression", "N", "0..255 while CBR is off; higher is smaller (default 128)",
       number(&Options::compression, 0, 255)},
      {"--no-audio", nullptr, "start with the audio off",
       [](CommandLine& c, const std::string&) {
         c.options.audio = false;
         return true;
       }},
      {"--audio-law", "LAW", "alaw (default) or ulaw",
       [](CommandLine& c, const std::string& v) {
         if (v != "alaw" && v != "ulaw") return false;
         c.options.audio_law = v == "ulaw";
         return true;
       }},
      {"--audio-rate", "KBIT", "16, 24, 32 (default) or 40",
       [](CommandLine& c, const std::string& v) {
         // The option stores the position in this list, not the rate: "32" gives 2. The comma
         // expression returns true after the assignment; returning the assigned value would refuse
         // "16", whose position is 0.
         const char* rates[] = {"16", "24", "32", "40"};
         for (int i = 0; i < 4; ++i)
           if (v == rates[i]) return c.options.audio_bit_rate = i, true;
         return false;
       }},
      {"--audio-payload-ms", "MS", "sound per audio payload (default 256; at most 1024 bytes)",
       number(&Options::audio_payload_ms, 1, 1000)},
      {"--speed", "X", "stream time per wall-clock time (default 1 = real time)",
       [](CommandLine& c, const std::string& v) {
         char* end = nullptr;
         c.options.speed = std::strtod(v.c_str(), &end);
         // The end pointer must reach the terminator, so "1.5x" is refused. An empty text would
         // pass that test and is checked apart. The two comparisons also refuse infinity and NaN.
         return !v.empty() && *end == '\0' && c.options.speed > 0 && c.options.speed <= 1000;
       }},
      {"--stamp-send-time", nullptr,
       "draw each picture's send time (ms since 1970, low 32 bits) as a row of blocks along"
       " the bottom, for latency measurements",
       [](CommandLine& c, const std::string&) {
         c.options.stamp_send_time = true;
         return true;
       }},
      {"--max-viewers", "N", "stream connections served at once (default 32)",
       number(&Options::max_viewers, 1, 1000)},
      {"--event-interval", "MS",
       "send the event line on every event channel this often (default 0 = never)",
       number(&Options::event_interval_ms, 0, 86400000)},
      {"--event-line", "TEXT", "the scheduled event line; CR LF is added (default MOTION 1)",
       [](CommandLine& c, const std::string& v) {
         // The line ending is stored with the text, so an empty TEXT still leaves a bare CR LF.
         c.options.event_line = v + "\r\n";
         return true;
       }},
      {"--event-junk", "TEXT", "bytes sent in front of every event line",
       text(&Options::event_junk)},
      {"--fault", "NAME", "switch a fault on (repeatable); NAME is one of the list below",
       [](CommandLine& c, const std::string& v) {
         // Each use only switches its own flag on, so repeated --fault options add up.
         return SetFaultByName(c.options.faults, v, true);
       }},
      {"--reply-delay", "MS", "answer command-line and motion-region lines this late",
       [](CommandLine& c, const std::string& v) {
         return ParseNumber(v, 0, kMaxReplyDelayMs, c.options.faults.reply_delay_ms);
       }},
      {"--log", "FILE", "write every received line and request as JSON lines (- = standard output)",
       [](CommandLine& c, const std::string& v) {
         c.log_path = v;
         // An empty path means "no log" to main, so "--log=" is refused here; otherwise the server
         // would run without the log that was asked for.
         return !v.empty();
       }},
      {"--quiet", nullptr, "no start-up message",
       [](CommandLine& c, const std::string&) {
         c.quiet = true;
         return true;
       }},
      {"--help", nullptr, "this text",
       [](CommandLine& c, const std::string&) {
         // Parsing goes on after this, and main looks at the error first, so a bad option after
         // --help prints the error and not the help.
         c.help = true;
         return true;
       }},
      {"--version", nullptr, "the version",
       [](CommandLine& c, const std::string&) {
         c.version = true;
         return true;
       }},
  };
}

}  // namespace

// Accepts a decimal number only if it fills the text to its end and lies in lo..hi, both included;
// "12ab" stops at the "a" and fails. strtol also takes leading blanks and a sign. out is written
// only on success, so callers can pass the option field itself and keep its default on failure.
bool ParseNumber(const std::string& text, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test, because strtol then leaves end on the terminator as it does
  // for a full number. A number too long for strtol is clamped to the limit of long, which the
  // range test refuses as long as lo and hi lie inside it.
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Names must match exactly, including case. An unknown name returns false and changes nothing.
bool SetFaultByName(Faults& faults, const std::string& name, bool on) {
  for (const FaultSwitch& f : kFaultSwitches) {
    if (name == f.name) {
      faults.*(f.flag) = on;
      return true;
    }
  }
  return false;
}

std::string FaultNames() {
  std::string names;
  for (const FaultSwitch& f : kFaultSwitches)
    names += std::string(names.empty() ? "" : " ") + f.name;
  return names;
}

// Arguments apply from left to right, so a later option overrides an earlier one for the same
// field. When error is set, the rest of the result may be half filled and should not be used.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  // Kept in a local for the whole loop, since option points into it.
  std::vector<OptionSpec> specs = Specs();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    // Only the first "=" splits, so "--password=a=b" gives the value "a=b". A value in an argument
    // of its own is taken below and not split.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& s : specs)
      if (name == s.name || (name == "-h" && std::string(s.name) == "--help")) option = &s;
    if (!option) {
      c.error = "unknown option " + name;
      return c;
    }
    // Tests for the "=" and not for an empty value, so "--event-junk=" passes an empty text and
    // leaves the next argument alone. Without "=", the next argument is the value even if it
    // starts with "--".
    if (option->value && eq == std::string::npos) {
      if (i + 1 >= args.size()) {
        c.error = name + " needs a value";
        return c;
      }
      value = args[++i];
    }
    if (!option->apply(c, value)) {
      c.error = "bad value for " + name + ": " + value;
      return c;
    }
  }
  // Checked after the loop because either side of a clash may be set last or come from a default.
  // With the command port at 23, "--rs485-port 23" ends in an error; an empty result means no
  // clash.
  c.error = BridgePortClash(c.options.ports, c.options.ports.rs485);
  // Servers on different addresses are different devices: a gateway or Home
  // Assistant that tells devices by MAC must not see one.
  if (!c.mac_given) {
    in_addr address{};
    // If --bind is not a dotted IPv4 address, the MAC stays as it was and no error is raised here.
    if (inet_pton(AF_INET, c.options.bind.c_str(), &address) == 1) {
      const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
      // Six pairs and five dashes make 17 characters, plus the terminator.
      char mac[18];
      std::snprintf(mac, sizeof mac, "00-0A-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3]);
      c.options.mac = mac;
    }
  }
  return c;
}

std::string HelpText() {
  std::string out =
      "Usage: vsemu [OPTION]...\n"
      "A simulated network video server: command line, MPEG-4/G.726 stream, event\n"
      "channel, motion regions, RS485 bridge and PTZ requests on one IPv4 address.\n\n"
      "Options (--name VALUE or --name=VALUE):\n";
  for (const OptionSpec& s : Specs()) {
    std::string left = std::string("  ") + s.name + (s.value ? std::string(" ") + s.value : "");
    // The help column starts at 26. "  --channel-password TEXT" is 25 long and just fits with one
    // blank; anything longer puts its help on the next line, indented to the same column.
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    out += left + s.help + "\n";
  }
  out += "\nFaults (for --fault, and for \"fault NAME on|off\" on standard input):\n";
  for (const FaultSwitch& f : kFaultSwitches) {
    std::string left = std::string("  ") + f.name;
    // Fault names have no such line break: "  description-without-control" fills 29 of the 30
    // columns, and a name any longer would run into its help text unless the width grows.
    if (left.size() < 30) left.resize(30, ' ');
    out += left + f.help + "\n";
  }
  out += "\nWhile running, standard input takes one command per line:\n" + ConsoleHelp() +
         "\nPorts 80 and 23 need root. Without root, run vsemu in a user and network\n"
         "namespace of its own, where it may bind any port; bring the loopback up first:\n"
         "  unshare -rn sh -c 'ip link set lo up; vsemu --bind 127.0.0.1'\n"
         "Clients must then run inside the same namespace (for example started from\n"
         "that shell): the kit always connects to ports 80 and 23. Clients of your own\n"
         "can instead use high ports, set with --http-port, --command-port and so on.\n";
  return out;
}

}  // namespace emulator
