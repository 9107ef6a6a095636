/*
 * Answers text command lines from one table, in which a row joins a pattern to a handler and, for
 * plain settings, to a state key and a value format. RunCommand tries the rows in order; the first
 * that fits supplies the parsed arguments and runs its handler, which works on the DeviceState or
 * asks the CommandHost. SettingValueRefusal and FailureLineOf consult the same table without
 * running a handler, so a changed row or range shows in all three.
 */
#include "emulator/catalogue.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

#include "emulator/resolution.h"

namespace emulator {
namespace {

constexpr const char* kFail2 = "FAIL\r\r\n";  // the usual failure line
constexpr const char* kFail1 = "FAIL\r\n";    // the failure line of some queries

// How a setting's stored value looks and which values a "set" accepts.
struct ValueSpec {
  // A number is stored as plain decimal text, a names value as the decimal index of its label, and
  // text exactly as given.
  enum Type { number, names, text } type;
  int lo = 0, hi = 0;                   // number: accepted range
  std::span<const char* const> labels;  // names: reply text by stored index
};

// The position of a label is the number that is stored and that a "set" takes, so inserting or
// reordering labels changes what stored values mean. Appending one also widens the accepted range.
constexpr const char* kCameraLabels[] = {"PAL-Camera", "NTSC-Camera", "No-Camera"};
constexpr const char* kCbrLabels[] = {"DISABLE", "128K",  "256K",  "384K", "512K",
                                      "1048K",   "1536K", "2048K", "3M"};
constexpr const char* kFreqLabels[] = {"50HZ", "60HZ"};
constexpr const char* kBitRateLabels[] = {"16k", "24k", "32k", "40k"};
constexpr const char* kLawLabels[] = {"A-Law", "U-Law"};
constexpr const char* kOnOffLabels[] = {"OFF", "ON"};
constexpr const char* kDirectionLabels[] = {"INPUT", "OUTPUT"};
constexpr const char* kEdgeLabels[] = {"Disable", "Enable"};
constexpr const char* kBaudLabels[] = {"1200",  "2400",  "4800",  "9600",  "14400",
                                       "19200", "38400", "57600", "115200"};

// Both bounds are inclusive. The names formats below leave them at 0, because Accept takes their
// upper bound from the number of labels.
constexpr ValueSpec kByte{ValueSpec::number, 0, 255, {}};
constexpr ValueSpec kFlag{ValueSpec::number, 0, 1, {}};
constexpr ValueSpec kFrameRate{ValueSpec::number, 1, 30, {}};
constexpr ValueSpec kResolutionMode{ValueSpec::number, 0, 5, {}};
constexpr ValueSpec kVolume{ValueSpec::number, 0, 9, {}};
constexpr ValueSpec kPppoeState{ValueSpec::number, 0, 4, {}};
constexpr ValueSpec kMtu{ValueSpec::number, 30, 1492, {}};
constexpr ValueSpec kZone{ValueSpec::number, 1, 38, {}};
constexpr ValueSpec kPort{ValueSpec::number, 0, 65535, {}};
constexpr ValueSpec kBridgePort{ValueSpec::number, 1, 65535, {}};
constexpr ValueSpec kCount{ValueSpec::number, 0, 32767, {}};
constexpr ValueSpec kText{ValueSpec::text, 0, 0, {}};
constexpr ValueSpec kCamera{ValueSpec::names, 0, 0, kCameraLabels};
constexpr ValueSpec kCbr{ValueSpec::names, 0, 0, kCbrLabels};
constexpr ValueSpec kFreq{ValueSpec::names, 0, 0, kFreqLabels};
constexpr ValueSpec kBitRate{ValueSpec::names, 0, 0, kBitRateLabels};
constexpr ValueSpec kLaw{ValueSpec::names, 0, 0, kLawLabels};
constexpr ValueSpec kOnOff{ValueSpec::names, 0, 0, kOnOffLabels};
constexpr ValueSpec kDirection{ValueSpec::names, 0, 0, kDirectionLabels};
constexpr ValueSpec kEdge{ValueSpec::names, 0, 0, kEdgeLabels};
constexpr ValueSpec kBaud{ValueSpec::names, 0, 0, kBaudLabels};

// Placeholders of a pattern: %i an index (the entry's index range, or a GPIO
// port), %n a decimal number, %w one word, %s the rest of the line as it
// stands (blanks included; must come last).
struct Args {
  int index = -1;                  // value of %i
  std::vector<std::string> words;  // every other placeholder, in order
};

struct Entry;
using Handler = CommandReply (*)(const Entry&, const Args&, DeviceState&, CommandHost&);

struct Entry {
  const char* pattern;
  Handler run;
  // Stays null for handlers that name their keys themselves or store nothing; Show, Set and
  // SetConstant need it, since KeyOf builds a string from it unchecked.
  const char* key = nullptr;  // "%i" in it stands for the index
  // Show and Set dereference this without a test, so a row that uses either must give a format.
  const ValueSpec* value = nullptr;
  const char* fail = kFail2;        // this command's failure line
  int index_lo = 0, index_hi = -1;  // %i range; hi < lo: a GPIO port
  const char* constant = nullptr;   // stored by SetConstant
};

CommandReply Reply(const Entry& e, std::string body) {
  return {body + std::string(kReplyEnd), e.fail};
}
CommandReply Ok(const Entry& e) { return Reply(e, "OK"); }
// The text equals the failure line itself, without kReplyEnd; SetBridgePort relies on this to tell
// a failed Set from a successful one.
CommandReply Fail(const Entry& e) { return {e.fail, e.fail}; }

// With index 2, "ftp.port.%i" becomes "ftp.port.2"; a key without the placeholder is returned as
// it stands.
std::string KeyOf(const Entry& e, const Args& a) {
  std::string key = e.key;
  size_t at = key.find("%i");
  if (at != std::string::npos) key.replace(at, 2, std::to_string(a.index));
  return key;
}

// The whole text must be one number that fits an int: "12a", a lone "+" and an overflowing value
// all give false.
bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  // from_chars takes a minus sign but no plus sign, so a leading plus is skipped by hand.
  if (*first == '+') ++first;
  auto [end, err] = std::from_chars(first, text.data() + text.size(), out);
  return err == std::errc() && end == text.data() + text.size();
}

// Renders a stored value for a "show".
std::string Render(const ValueSpec& value_format, const std::string& stored) {
  if (value_format.type != ValueSpec::names) return stored;
  int index = 0;
  // A stored value that is no valid label index is shown raw, which also keeps the lookup below
  // within the array. For kFreq, "1" gives "60HZ" and "7" stays "7".
  if (!ParseInt(stored, index) || index < 0 ||
      static_cast<size_t>(index) >= value_format.labels.size())
    return stored;
  return value_format.labels[static_cast<size_t>(index)];
}

// Checks a "set" argument; gives the text to store.
bool Accept(const ValueSpec& value_format, const std::string& given, std::string& stored) {
  if (value_format.type == ValueSpec::text) {
    stored = given;
    return true;
  }
  int n = 0;
  if (!ParseInt(given, n)) return false;
  // The nine kCbr labels, for example, accept 0 to 8.
  int hi = value_format.type == ValueSpec::names ? static_cast<int>(value_format.labels.size()) - 1
                                                 : value_format.hi;
  if (n < value_format.lo || n > hi) return false;
  // Storing the parsed number rather than the given text gives each value a single spelling: "+07"
  // is stored as "7".
  stored = std::to_string(n);
  return true;
}

CommandReply Show(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  return Reply(e, Render(*e.value, s.Get(KeyOf(e, a))));
}

CommandReply Set(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  std::string stored;
  // The value is the last word because an index goes to Args::index and not into the words: "net
  // set ftp port 1 21" arrives as index 1 and the single word "21". Nothing is stored unless
  // Accept agrees.
  if (a.words.empty() || !Accept(*e.value, a.words.back(), stored)) return Fail(e);
  s.Set(KeyOf(e, a), stored);
  return Ok(e);
}

// Serves commands whose last word is itself the value: "net set dhcp enable disable" stores "0"
// although its pattern captures nothing.
CommandReply SetConstant(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  s.Set(KeyOf(e, a), e.constant);
  return Ok(e);
}

CommandReply ShowResolution(const Entry& e, const Args&, DeviceState& s, CommandHost&) {
  int code = s.ResolutionCode();
  // A negative code has no entry to look up, so the command fails before ResolutionByCode is
  // asked.
  if (code < 0) return Fail(e);
  return Reply(e, ResolutionByCode(code).reply);
}

bool IsIpv4(const std::string& text) {
  // inet_pton takes only the full four-part decimal form and returns 1 for it alone, so host names
  // and shortened forms are refused.
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

CommandReply SetMac(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  // The pattern's %w guarantees this word; the handlers below index their words on the same
  // ground, so a pattern and its handler must change together.
  const std::string& mac = a.words[0];
  // Six pairs of hex digits with five dashes make 17 characters, and the dashes fall at positions
  // 2, 5, 8, 11 and 14, where i % 3 is 2.
  bool valid = mac.size() == 17;
  for (size_t i = 0; valid && i < mac.size(); ++i)
    valid = (i % 3 == 2) ? mac[i] == '-' : std::isxdigit(static_cast<unsigned char>(mac[i])) != 0;
  if (!valid) return Fail(e);
  std::string upper;
  // The cast to unsigned char matters: a negative char passed to the ctype functions is undefined
  // behaviour.
  for (char c : mac) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.Set("net.mac", upper);
  return Ok(e);
}

CommandReply SetNetwork(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  // All three addresses are checked before the first is stored, so one bad address leaves the
  // whole network setting as it was.
  for (const std::string& w : a.words)
    if (!IsIpv4(w)) return Fail(e);
  const char* fixed[] = {"net.fixip", "net.fixnetmask", "net.fixgateway"};
  const char* current[] = {"net.ip", "net.netmask", "net.gateway"};
  // The fixed and the current settings are written together, so both groups of "net show" commands
  // report the new addresses at once.
  for (size_t i = 0; i < 3; ++i) {
    s.Set(fixed[i], a.words[i]);
    s.Set(current[i], a.words[i]);
  }
  return Ok(e);
}

CommandReply SetDns(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  // Only the second address can be empty, as %w refuses an empty word while %s allows one.
  for (const std::string& w : a.words)
    if (!w.empty() && !IsIpv4(w)) return Fail(e);
  s.Set("net.dns.0", a.words[0]);
  // With the one-address form the second server keeps its value; a trailing blank selects the
  // other form and stores an empty second.
  if (a.words.size() > 1) s.Set("net.dns.1", a.words[1]);
  return Ok(e);
}

CommandReply CleanDns(const Entry& e, const Args&, DeviceState& s, CommandHost&) {
  s.Set("net.dns.0", "0.0.0.0");
  s.Set("net.dns.1", "0.0.0.0");
  return Ok(e);
}

CommandReply SendMail(const Entry& e, const Args& a, DeviceState& s, CommandHost& host) {
  int server = 0;
  // The server index is checked before the busy state, so a wrong index gives the failure line
  // even while the host is busy.
  if (!ParseInt(a.words[0], server) || server < 0 || server > 1) return Fail(e);
  if (host.busy()) return Reply(e, "BUSY");
  const std::string& mail = a.words[2];
  // Only the part of the last argument before its first blank goes into the history; without a
  // blank, find gives npos and substr takes it all.
  s.AddHistory("mail " + mail.substr(0, mail.find(' ')));
  return Ok(e);
}

CommandReply FtpUpload(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  // The command takes servers 0 to 2 and types 0 to 5; its one effect on the state is the history
  // line.
  int server = 0, type = 0;
  if (!ParseInt(a.words[0], server) || server < 0 || server > 2) return Fail(e);
  if (!ParseInt(a.words[1], type) || type < 0 || type > 5) return Fail(e);
  s.AddHistory("ftp upload " + a.words[2]);
  return Ok(e);
}

// The device clock: the host clock plus the offset that "net set sntp" left.
std::tm DeviceTime(const DeviceState& s) {
  // Only the offset is kept, so the device clock runs on with the host's after it has been set.
  std::time_t now = std::time(nullptr) + s.clock_offset();
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

CommandReply ShowDate(const Entry& e, const Args&, DeviceState& s, CommandHost&) {
  std::tm t = DeviceTime(s);
  char text[48];
  // struct tm counts years from 1900 and months from 0, hence the two additions; SetClock undoes
  // them when it stores a date.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return Reply(e, text);
}

CommandReply ShowTime(const Entry& e, const Args&, DeviceState& s, CommandHost&) {
  std::tm t = DeviceTime(s);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return Reply(e, text);
}

// Moves the device clock so that the given date or time part reads as given.
CommandReply SetClock(const Entry& e, const Args& a, DeviceState& s, bool date) {
  // Starting from the present device time keeps the other half: setting the date leaves the time
  // of day, and setting the time leaves the date.
  std::tm t = DeviceTime(s);
  int x = 0, y = 0, z = 0;
  char sep1 = 0, sep2 = 0, extra = 0;
  // The sixth conversion catches trailing text: "12:30:45" fills exactly five fields, "12:30:45x"
  // fills six and "12:30" only three.
  int fields = std::sscanf(a.words[0].c_str(), "%d%c%d%c%d%c", &x, &sep1, &y, &sep2, &z, &extra);
  if (fields != 5) return Fail(e);
  if (date) {
    // A date may use slashes or dashes, but the same one twice; a time takes only colons.
    if (x < 1970 || x > 2099 || y < 1 || y > 12 || z < 1 || z > 31 ||
        (sep1 != '/' && sep1 != '-') || sep2 != sep1)
      return Fail(e);
    t.tm_year = x - 1900, t.tm_mon = y - 1, t.tm_mday = z;
  } else {
    if (x < 0 || x > 23 || y < 0 || y > 59 || z < 0 || z > 59 || sep1 != ':' || sep2 != ':')
      return Fail(e);
    t.tm_hour = x, t.tm_min = y, t.tm_sec = z;
  }
  // A negative value makes mktime work out whether daylight saving applies at the new moment,
  // instead of keeping the flag of the old one.
  t.tm_isdst = -1;
  std::time_t wanted = std::mktime(&t);
  s.set_clock_offset(static_cast<long>(wanted - std::time(nullptr)));
  return Ok(e);
}

CommandReply SetDate(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  return SetClock(e, a, s, true);
}
CommandReply SetTime(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  return SetClock(e, a, s, false);
}

// The command leaves the device state alone: it only marks the reply as silent and asks for the
// connection to be closed.
CommandReply Reboot(const Entry& e, const Args&, DeviceState&, CommandHost&) {
  CommandReply r{"", e.fail};
  r.silent = true;
  r.close = true;
  return r;
}

CommandReply Restore(const Entry& e, const Args&, DeviceState& s, CommandHost& host) {
  s.RestoreDefaults();
  // The defaults may bring back another bridge port, so the host is told after they are in place
  // and can read the new value.
  host.Rs485PortChanged();
  return Ok(e);
}

CommandReply LiveViewers(const Entry& e, const Args&, DeviceState&, CommandHost& host) {
  return Reply(e, std::to_string(host.live_viewers()));
}

CommandReply HistoryCount(const Entry& e, const Args&, DeviceState& s, CommandHost&) {
  return Reply(e, std::to_string(s.History().size()));
}

CommandReply HistoryEntry(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  // The size test and the lookup use the same local list, and the index counts from 0: with three
  // entries, 0 to 2 are valid.
  std::vector<std::string> history = s.History();
  int index = 0;
  if (!ParseInt(a.words[0], index) || index < 0 || static_cast<size_t>(index) >= history.size())
    return Fail(e);
  return Reply(e, history[static_cast<size_t>(index)]);
}

CommandReply AddHistory(const Entry& e, const Args& a, DeviceState& s, CommandHost&) {
  s.AddHistory(a.words[0]);
  return Ok(e);
}

CommandReply CleanHistory(const Entry& e, const Args&, DeviceState& s, CommandHost&) {
  s.ClearHistory();
  return Ok(e);
}

// Only the output port changes direction or value; the inputs stay inputs.
CommandReply SetGpioOutput(const Entry& e, const Args& a, DeviceState& s, CommandHost& host) {
  // Any port in kGpioPorts gets past the pattern, so an input port reaches this test and is
  // refused here with the row's own failure line.
  if (a.index != kGpioOutputPort) return Fail(e);
  return Set(e, a, s, host);
}

CommandReply Snapshot(const Entry& e, const Args&, DeviceState&, CommandHost& host) {
  // The handler only reports whether the host is busy; it requests no picture.
  return Reply(e, host.busy() ? "BUSY" : "OK");
}

CommandReply SnapIFrame(const Entry& e, const Args&, DeviceState&, CommandHost& host) {
  // The key frame request is the whole effect, and the reply is marked silent and left empty.
  host.RequestKeyFrame();
  CommandReply r{"", e.fail};
  r.silent = true;
  return r;
}

CommandReply SetBridgePort(const Entry& e, const Args& a, DeviceState& s, CommandHost& host) {
  int port = 0;
  // The host is asked before anything is stored, so a port it refuses leaves the old setting in
  // place. A number outside the range of kBridgePort is left to Set.
  if (!a.words.empty() && ParseInt(a.words.back(), port) && host.RefuseBridgePort(port))
    return Fail(e);
  CommandReply r = Set(e, a, s, host);
  // The host hears of the change only when Set succeeded, and after the new port is in the state.
  if (r.text != e.fail) host.Rs485PortChanged();
  return r;
}

// A GPIO port as the "%i" of a gpio entry.
constexpr int kGpio = -2;

// The first matching row wins, so a narrow pattern must stand before a wider one that fits the
// same line. Fields are given by position: a row that needs an index range must also spell out its
// failure line, and a row with a constant must give the range too, as the dhcp rows do with 0 and
// -1.
const Entry kCatalogue[] = {
    // video
    {"video show resolution", ShowResolution},
    {"video set resolution %n", Set, "video.resolution", &kResolutionMode},
    {"video show cameratype", Show, "video.cameratype", &kCamera},
    {"video show compression", Show, "video.compression", &kByte},
    {"video set compression %n", Set, "video.compression", &kByte},
    {"video show brightness", Show, "video.brightness", &kByte},
    {"video set brightness %n", Set, "video.brightness", &kByte},
    {"video show contrast", Show, "video.contrast", &kByte},
    {"video set contrast %n", Set, "video.contrast", &kByte},
    {"video show saturation", Show, "video.saturation", &kByte},
    {"video set saturation %n", Set, "video.saturation", &kByte},
    {"video show hue", Show, "video.hue", &kByte},
    {"video set hue %n", Set, "video.hue", &kByte},
    {"video show piratio", Show, "video.piratio", &kByte},
    {"video set piratio %n", Set, "video.piratio", &kByte},
    {"video show framerate", Show, "video.framerate", &kFrameRate},
    {"video set framerate %n", Set, "video.framerate", &kFrameRate},
    {"video show cbr", Show, "video.cbr", &kCbr},
    {"video set cbr %n", Set, "video.cbr", &kCbr},
    {"video show freq", Show, "video.freq", &kFreq},
    {"video set freq %n", Set, "video.freq", &kFreq},
    // audio
    {"audio show bitrate", Show, "audio.bitrate", &kBitRate, kFail1},
    {"audio set bitrate %n", Set, "audio.bitrate", &kBitRate},
    {"audio show dataformat", Show, "audio.dataformat", &kLaw, kFail1},
    {"audio set dataformat %n", Set, "audio.dataformat", &kLaw},
    {"audio show volume", Show, "audio.volume", &kVolume, kFail1},
    {"audio set volume %n", Set, "audio.volume", &kVolume},
    {"audio show onoff", Show, "audio.onoff", &kOnOff, kFail1},
    {"audio set onoff %n", Set, "audio.onoff", &kOnOff},
    // emd
    {"emd show detection", Show, "emd.detection", &kFlag, kFail1},
    {"emd set detection %n", Set, "emd.detection", &kFlag},
    {"emd show sensitivity", Show, "emd.sensitivity", &kByte},
    {"emd set sensitivity %n", Set, "emd.sensitivity", &kByte},
    // net
    {"net show mac", Show, "net.mac", &kText},
    {"net set mac %w", SetMac},
    {"net show flashmac", Show, "net.flashmac", &kText},
    {"net show ip", Show, "net.ip", &kText},
    {"net show netmask", Show, "net.netmask", &kText},
    {"net show gateway", Show, "net.gateway", &kText},
    {"net show fixip", Show, "net.fixip", &kText},
    {"net show fixnetmask", Show, "net.fixnetmask", &kText},
    {"net show fixgateway", Show, "net.fixgateway", &kText},
    {"net show dns server %i", Show, "net.dns.%i", &kText, kFail2, 0, 1},
    {"net set ip %w netmask %w gateway %w", SetNetwork},
    {"net set dns server %w", SetDns},  // before the two-address form, which takes an empty second
    {"net set dns server %w %s", SetDns},
    {"net clean dns", CleanDns},
    {"net show dhcp enable", Show, "net.dhcp", &kFlag, kFail1},
    {"net set dhcp enable disable", SetConstant, "net.dhcp", nullptr, kFail2, 0, -1, "0"},
    {"net set dhcp enable enable", SetConstant, "net.dhcp", nullptr, kFail2, 0, -1, "1"},
    {"net show dns enable", Show, "net.dnsenable", &kFlag, kFail1},
    {"net set dns enable %n", Set, "net.dnsenable", &kFlag},
    // pppoe
    {"net show pppoe state", Show, "pppoe.state", &kPppoeState, kFail1},
    {"net show pppoe user", Show, "pppoe.user", &kText, kFail1},
    {"net set pppoe user %s", Set, "pppoe.user", &kText},
    {"net show pppoe password", Show, "pppoe.password", &kText, kFail1},
    {"net set pppoe password %s", Set, "pppoe.password", &kText},
    {"net show pppoe mtu", Show, "pppoe.mtu", &kMtu, kFail1},
    {"net set pppoe mtu %n", Set, "pppoe.mtu", &kMtu},
    {"net show pppoe enable", Show, "pppoe.enable", &kFlag, kFail1},
    {"net set pppoe enable %n", Set, "pppoe.enable", &kFlag},
    {"net show pppoe notify", Show, "pppoe.notify", &kFlag, kFail1},
    {"net set pppoe notify %n", Set, "pppoe.notify", &kFlag},
    // smtp
    {"net show smtp server %i", Show, "smtp.server.%i", &kText, kFail2, 0, 1},
    {"net set smtp server %i %s", Set, "smtp.server.%i", &kText, kFail2, 0, 1},
    {"net show smtp sender %i", Show, "smtp.sender.%i", &kText, kFail2, 0, 1},
    {"net set smtp sender %i %s", Set, "smtp.sender.%i", &kText, kFail2, 0, 1},
    {"net show smtp receiver %i", Show, "smtp.receiver.%i", &kText, kFail2, 0, 1},
    {"net set smtp receiver %i %s", Set, "smtp.receiver.%i", &kText, kFail2, 0, 1},
    {"net show smtp user %i", Show, "smtp.user.%i", &kText, kFail2, 0, 1},
    {"net set smtp user %i %s", Set, "smtp.user.%i", &kText, kFail2, 0, 1},
    {"net show smtp password %i", Show, "smtp.password.%i", &kText, kFail2, 0, 1},
    {"net set smtp password %i %s", Set, "smtp.password.%i", &kText, kFail2, 0, 1},
    {"net set smtp sendmail %w %w %s", SendMail},  // subject and content, either may be empty
    // sntp
    {"net show sntp date", ShowDate},
    {"net set sntp date %w", SetDate},
    {"net show sntp time", ShowTime},
    {"net set sntp time %w", SetTime},
    {"net show sntp zone", Show, "sntp.zone", &kZone},
    {"net set sntp zone %n", Set, "sntp.zone", &kZone},
    {"net show sntp server %i", Show, "sntp.server.%i", &kText, kFail2, 0, 1},
    {"net set sntp server %i %s", Set, "sntp.server.%i", &kText, kFail2, 0, 1},
    {"net show sntp enable", Show, "sntp.enable", &kFlag},
    {"net set sntp enable %n", Set, "sntp.enable", &kFlag},
    // ftp
    {"net show ftp server %i", Show, "ftp.server.%i", &kText, kFail2, 0, 2},
    {"net set ftp server %i %s", Set, "ftp.server.%i", &kText, kFail2, 0, 2},
    {"net show ftp user %i", Show, "ftp.user.%i", &kText, kFail2, 0, 2},
    {"net set ftp user %i %s", Set, "ftp.user.%i", &kText, kFail2, 0, 2},
    {"net show ftp password %i", Show, "ftp.password.%i", &kText, kFail2, 0, 2},
    {"net set ftp password %i %s", Set, "ftp.password.%i", &kText, kFail2, 0, 2},
    {"net show ftp port %i", Show, "ftp.port.%i", &kPort, kFail2, 0, 2},
    {"net set ftp port %i %n", Set, "ftp.port.%i", &kPort, kFail2, 0, 2},
    {"net show ftp path %i", Show, "ftp.path.%i", &kText, kFail2, 0, 2},
    {"net set ftp path %i %s", Set, "ftp.path.%i", &kText, kFail2, 0, 2},
    {"set ftp upload %w %w %s", FtpUpload},
    // system
    {"system show name", Show, "system.name", &kText},
    {"system set name %s", Set, "system.name", &kText},
    {"system reboot", Reboot},
    {"system restore", Restore},
    {"system show liveviewers", LiveViewers},
    {"system show maxviewers", Show, "system.maxviewers", &kCount},
    // loginfo
    {"loginfo show count", HistoryCount},
    {"loginfo show info %w", HistoryEntry},
    {"loginfo set addhistory %s", AddHistory},
    {"loginfo set cleanhistory", CleanHistory},
    // gpio
    {"gpio show direction %i", Show, "gpio.direction.%i", &kDirection, kFail1, 0, kGpio},
    {"gpio set direction %i %n", SetGpioOutput, "gpio.direction.%i", &kDirection, kFail2, 0, kGpio},
    {"gpio show rising %i", Show, "gpio.rising.%i", &kEdge, kFail1, 0, kGpio},
    {"gpio set rising %i %n", Set, "gpio.rising.%i", &kEdge, kFail2, 0, kGpio},
    {"gpio show falling %i", Show, "gpio.falling.%i", &kEdge, kFail1, 0, kGpio},
    {"gpio set falling %i %n", Set, "gpio.falling.%i", &kEdge, kFail2, 0, kGpio},
    {"gpio show value %i", Show, "gpio.value.%i", &kFlag, kFail2, 0, kGpio},
    {"gpio set value %i %n", SetGpioOutput, "gpio.value.%i", &kFlag, kFail2, 0, kGpio},
    // utility
    {"utility snapshot", Snapshot, nullptr, nullptr, kFail1},
    {"utility snapiframe", SnapIFrame},
    // rs485
    {"rs485 show recvtimeout", Show, "rs485.recvtimeout", &kPort},
    {"rs485 set recvtimeout %n", Set, "rs485.recvtimeout", &kPort},
    {"rs485 show port", Show, "rs485.port", &kBridgePort},
    {"rs485 set port %n", SetBridgePort, "rs485.port", &kBridgePort},
    {"rs485 show baud", Show, "rs485.baud", &kBaud},
    {"rs485 set baud %n", Set, "rs485.baud", &kBaud},
};

bool IndexAccepted(const Entry& e, int index) {
  // kGpio in index_hi selects the port list instead of a range, and index_lo is then ignored. With
  // the default range of 0 to -1, no index passes.
  if (e.index_hi == kGpio) {
    for (int port : kGpioPorts)
      if (port == index) return true;
    return false;
  }
  return index >= e.index_lo && index <= e.index_hi;
}

// Matches `line` against a pattern, one blank between words.
bool Match(const Entry& e, std::string_view line, Args& args) {
  std::string_view pattern = e.pattern;
  // After each literal or single-word token, pos stands on the blank that follows or at the end of
  // the line.
  size_t pos = 0;
  bool first = true;
  while (!pattern.empty()) {
    size_t cut = pattern.find(' ');
    std::string_view token = pattern.substr(0, cut);
    pattern = cut == std::string_view::npos ? std::string_view() : pattern.substr(cut + 1);
    if (!first) {
      // Exactly one blank is consumed, so a doubled blank leaves an empty word, which fails every
      // token but %s.
      if (pos < line.size() && line[pos] == ' ') {
        ++pos;
      } else if (!(token == "%s" && pos == line.size())) {
        return false;
      }
    }
    first = false;
    if (token == "%s") {
      // The rest is taken with its blanks, so "system set name Front Door" captures "Front Door"
      // as one word.
      args.words.emplace_back(line.substr(pos));
      pos = line.size();
      continue;
    }
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(pos, end - pos);
    pos = end;
    if (token == "%i") {
      int index = 0;
      // An index outside the row's range counts as no match, so the search goes on and normally
      // ends at the general failure line.
      if (!ParseInt(word, index) || !IndexAccepted(e, index)) return false;
      args.index = index;
    } else if (token == "%n" || token == "%w") {
      int unused = 0;
      // Only the form of the number is tested here. "video set hue 300" therefore matches, and
      // Accept refuses the value later, which gives this row's failure line.
      if (word.empty() || (token == "%n" && !ParseInt(word, unused))) return false;
      args.words.emplace_back(word);
    } else if (word != token) {
      return false;
    }
  }
  // Text left over after the last token rejects the row: "system reboot now" does not match
  // "system reboot".
  return pos == line.size();
}

}  // namespace

// Lines are compared case by case and as they stand, so the caller must remove any line ending
// first.
CommandReply RunCommand(std::string_view line, DeviceState& state, CommandHost& host) {
  for (const Entry& e : kCatalogue) {
    // Each row gets fresh arguments, because a failed Match may already have stored some words.
    Args args;
    if (Match(e, line, args)) return e.run(e, args, state, host);
  }
  return {kFail2, kFail2};
}

namespace {

// Whether `key` is the setting of the entry ("ftp.port.%i" matches
// "ftp.port.1" for an accepted index).
bool SetsKey(const Entry& e, std::string_view key) {
  // Rows without a value format are passed over as well, so keys written only by SetConstant,
  // SetMac or similar handlers have no check here.
  if (!e.key || !e.value || std::string_view(e.pattern).find(" set ") == std::string_view::npos)
    return false;
  const std::string_view pattern = e.key;
  const size_t at = pattern.find("%i");
  if (at == std::string_view::npos) return key == pattern;
  const std::string_view prefix = pattern.substr(0, at), suffix = pattern.substr(at + 2);
  // The key must be longer than both parts together, which leaves at least one character for the
  // index and keeps the length computed below from wrapping round.
  if (key.size() <= prefix.size() + suffix.size() || !key.starts_with(prefix) ||
      !key.ends_with(suffix))
    return false;
  int index = 0;
  // For "ftp.port.1" the prefix "ftp.port." leaves "1", which lies within 0 to 2; "ftp.port.3" is
  // not a key of that row.
  return ParseInt(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()), index) &&
         IndexAccepted(e, index);
}

}  // namespace

// An empty result means that the value is acceptable or that no row checks the key, so an unknown
// key is not reported. The first row that sets the key decides.
std::string SettingValueRefusal(std::string_view key, const std::string& value) {
  for (const Entry& e : kCatalogue) {
    if (!SetsKey(e, key)) continue;
    std::string stored;
    if (Accept(*e.value, value, stored)) return "";
    const int hi = e.value->type == ValueSpec::names ? static_cast<int>(e.value->labels.size()) - 1
                                                     : e.value->hi;
    // For "video.framerate" and "31" the message ends in "(1..30)". Text formats accept everything
    // and do not get this far.
    return "bad value for " + std::string(key) + ": \"" + value + "\" (" +
           std::to_string(e.value->lo) + ".." + std::to_string(hi) + ")";
  }
  return "";
}

// Uses the same order and matching as RunCommand but runs nothing, so the failure line of a
// command can be had without its effects.
std::string FailureLineOf(std::string_view line) {
  for (const Entry& e : kCatalogue) {
    Args args;
    if (Match(e, line, args)) return e.fail;
  }
  return kFail2;
}

}  // namespace emulator
