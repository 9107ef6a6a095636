/*
 * Parses the gateway's YAML text into a Config and checks it on the way. LoadConfigFile reads the
 * file and passes its text to ParseConfig, which takes the top-level keys first, then the http
 * section, then the cameras one by one. Mistakes are gathered in a ConfigMistakes so that one run
 * can show several; only text that leaves nothing to read on with throws at once. The overloads
 * without that parameter throw at the end if anything was gathered. With the others the caller
 * must check the mistakes before using the Config, which may be partly filled. The row tables
 * describe the keys and supply many of the defaults.
 */
#include "core/config.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "core/setting_rows.h"

namespace kit::gateway {
namespace {

using enum SettingType;
// Not every fallback in this table is what the parser uses: ParseConfig starts from the Config's
// own host for "listen" and treats an absent "log_level" as not given. A changed default has to be
// changed in both places.
constexpr SettingRow kTopRows[] = {
    {.key = "listen",
     .fallback = "127.0.0.1",
     .reloadable = false,
     .help = "the host both servers bind unless their own listen says otherwise"},
    {.key = "log_level",
     .fallback = "info",
     .help = "debug, info, warning or error, for every component or some: mqtt=debug,info"},
    {.key = "http", .type = Map, .help = "the HTTP server (below)"},
    {.key = "cameras", .type = List, .help = "the cameras (below)"},
};
constexpr SettingRow kHttpRows[] = {
    {.key = "listen",
     .type = Value,
     .fallback = ":8080",
     .reloadable = false,
     .help = "HOST:PORT, :PORT or PORT (0: any free one)"},
    {.key = "tokens", .type = List, .help = "bearer tokens, at least 8 characters; any one admits"},
    {.key = "users", .type = List, .help = "{user, password or password_file}: HTTP basic"},
    {.key = "allowed_hosts",
     .type = List,
     .help = "names the gateway is reached by beside its address (others get 421)"},
    {.key = "max_body",
     .type = Integer,
     .fallback = "65536",
     .lo = 1024,
     .hi = 16 * 1024 * 1024,
     .reloadable = false,
     .help = "bytes of a request's body; larger get 413"},
    {.key = "max_header_bytes",
     .type = Integer,
     .fallback = "16384",
     .lo = 1024,
     .hi = 1024 * 1024,
     .reloadable = false,
     .help = "request line and header fields"},
    {.key = "max_headers",
     .type = Integer,
     .fallback = "100",
     .lo = 8,
     .hi = 10000,
     .reloadable = false,
     .help = "header fields"},
    {.key = "request_timeout_ms",
     .type = Integer,
     .fallback = "10000",
     .lo = 100,
     .hi = 3600 * 1000,
     .reloadable = false,
     .help = "a request's first byte to its last"},
    {.key = "idle_timeout_ms",
     .type = Integer,
     .fallback = "15000",
     .lo = 100,
     .hi = 3600 * 1000,
     .reloadable = false,
     .help = "a kept-alive connection between requests"},
    {.key = "write_timeout_ms",
     .type = Integer,
     .fallback = "10000",
     .lo = 100,
     .hi = 3600 * 1000,
     .reloadable = false,
     .help = "a client that takes no byte for this long"},
    {.key = "max_connections",
     .type = Integer,
     .fallback = "2048",
     .lo = 1,
     .hi = 1000000,
     .reloadable = false,
     .help = "then 503 (a few more for /healthz, /metrics)"},
    {.key = "max_connections_per_address",
     .type = Integer,
     .fallback = "256",
     .lo = 1,
     .hi = 1000000,
     .reloadable = false,
     .help = "then 503"},
    {.key = "stream_backlog",
     .type = Integer,
     .fallback = "1048576",
     .lo = 64 * 1024,
     .hi = 256 * 1024 * 1024,
     .reloadable = false,
     .help = "unsent bytes of a live stream before pictures drop"},
    {.key = "tls",
     .type = Value,
     .help = "HTTPS instead of HTTP: {certificate, key, ca} (PEM files; ca: the members' CA)"},
};
constexpr SettingRow kCameraRows[] = {
    {.key = "name", .help = "letters, digits, '-' and '_', at most 64 (required)"},
    {.key = "address", .help = "the video server's IPv4 address (required)"},
    {.key = "user", .fallback = "admin"},
    {.key = "password", .type = Secret, .help = "or password_file"},
    {.key = "password_file", .help = "a file whose first line is the password"},
    {.key = "timeout_ms",
     .type = Integer,
     .fallback = "10000",
     .lo = 0,
     .hi = 30000,
     .help = "how long a setting waits for the device"},
    {.key = "audio",
     .type = Boolean,
     .fallback = "true",
     .help = "the sound on RTSP and in recordings"},
    {.key = "events",
     .type = Choice,
     .fallback = "http",
     .choices = "http|tcp|off",
     .help = "event channel: http (port 80), tcp (9001/9002), off"},
};
constexpr SettingSection kTopSection{"", kTopRows};
constexpr SettingSection kHttpSection{"http", kHttpRows};
constexpr SettingSection kCameraSection{"cameras", kCameraRows};

// The key checks take their accepted names from the rows, so a new row makes its key legal, but
// the value is ignored until the parsing code reads it.
std::vector<std::string> NamesOf(const SettingSection& section) {
  std::vector<std::string> names;
  for (const auto& row : section.rows) names.emplace_back(row.key);
  return names;
}

struct EventModeRow {
  const char* name;
  EventChannelMode mode;
};
// The names must match the "events" row's choices. A choice added there without a row here would
// leave the camera at its default mode without an error.
constexpr EventModeRow kEventModes[] = {{"off", EventChannelMode::Off},
                                        {"http", EventChannelMode::Http},
                                        {"tcp", EventChannelMode::Tcp}};

std::vector<std::string> Joined(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

}  // namespace

// An absent or null key returns the fallback whole. Otherwise the port always comes from the text
// and the host only if it is written: with a fallback host of h, ":9000" and "9000" both give
// h:9000, while "k:9000" gives k:9000.
ListenAddress ReadListen(const YAML::Node& node, const ListenAddress& fallback, const char* key) {
  const YAML::Node value = node[key];
  if (!value.IsDefined() || value.IsNull()) return fallback;
  const std::string name = std::string("\"") + key + "\"";
  if (!value.IsScalar()) throw ConfigError(value, name + " must be HOST:PORT");
  const std::string text = value.Scalar();
  // The last colon splits the text, so that a host containing colons itself stays in one piece.
  const size_t colon = text.rfind(':');
  ListenAddress out = fallback;
  std::string port = text;
  if (colon != std::string::npos) {
    if (colon > 0) out.host = text.substr(0, colon);
    CheckNotFalseIpv4(value, out.host, "the host of " + name);
    port = text.substr(colon + 1);
  }
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  // The empty test is needed beside the others: for "h:" strtol returns 0 with nothing left over,
  // which would pass as port 0 and bind any free port.
  if (port.empty() || *end != '\0' || number < 0 || number > 65535)
    throw ConfigError(value, name +
                                 " must be HOST:PORT with a port within "
                                 "0..65535 (0: any free one), not \"" +
                                 text + "\"");
  out.port = static_cast<int>(number);
  return out;
}

namespace {

// A name or address as a Host header carries it, without the port:
// "cams.example.org", "192.0.2.7", "[2001:db8::7]".
bool ValidHostName(const std::string& name) {
  // Brackets need something between them, so "[]" is refused. A colon is accepted only inside
  // brackets, which also keeps out an entry with a port, such as "cams:8080".
  if (name.empty() || name.size() > 253) return false;
  const bool bracketed = name.front() == '[';
  if (bracketed && (name.size() < 3 || name.back() != ']')) return false;
  const std::string inner = bracketed ? name.substr(1, name.size() - 2) : name;
  // The unsigned char matters: isalnum and isxdigit are undefined for the negative values that a
  // plain char may give for bytes above 127.
  for (unsigned char c : inner) {
    const bool fits = bracketed ? std::isxdigit(c) || c == ':' || c == '.'
                                : std::isalnum(c) || c == '.' || c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

// `host` is the top-level listen host, used unless http.listen names its own. Without an http
// section the result is the defaults with that host.
HttpConfig ReadHttp(const YAML::Node& node, const std::string& host) {
  HttpConfig http;
  http.listen.host = host;
  if (!node.IsDefined()) return http;
  ConfigMistakes mistakes;
  SectionReader r(node, kHttpSection, mistakes, "http");
  // Stops here if the section as a whole was refused, before single keys are read from it.
  mistakes.ThrowIfAny();
  if (!node.IsMap()) return http;
  http.tls = ReadTlsFiles(node, "http");
  http.listen = ReadListen(node, http.listen);
  const YAML::Node tokens = node["tokens"];
  if (tokens.IsDefined() && !tokens.IsNull()) {
    if (!tokens.IsSequence()) throw ConfigError(tokens, "http.tokens must be a list");
    // Any scalar counts as text, so an unquoted 12345678 is accepted as eight characters. The
    // first bad token throws out of ReadHttp, which leaves the caller's config.http at its
    // defaults.
    for (const auto& token : tokens) {
      if (!token.IsScalar() || token.Scalar().size() < 8)
        throw ConfigError(token, "http.tokens: each token is a text of at least 8 characters");
      http.tokens.push_back(token.Scalar());
    }
  }
  http.users = ReadUsers(node, "http");
  const YAML::Node hosts = node["allowed_hosts"];
  if (hosts.IsDefined() && !hosts.IsNull()) {
    if (!hosts.IsSequence()) throw ConfigError(hosts, "http.allowed_hosts must be a list");
    for (const auto& host : hosts) {
      if (!host.IsScalar() || !ValidHostName(host.Scalar()))
        throw ConfigError(host,
                          "http.allowed_hosts: each entry is a host name or address, without a "
                          "port");
      http.allowed_hosts.push_back(host.Scalar());
    }
  }
  HttpLimits& l = http.limits;
  // Both read through the section's rows, so ranges and defaults live in the table alone. The
  // largest time-out bound there, 3600000, fits an int.
  const auto size = [&](const char* key) { return static_cast<std::size_t>(r.Integer(key)); };
  const auto ms = [&](const char* key) { return static_cast<int>(r.Integer(key)); };
  l.max_body = size("max_body");
  l.max_header_bytes = size("max_header_bytes");
  l.max_headers = size("max_headers");
  l.request_timeout_ms = ms("request_timeout_ms");
  l.idle_timeout_ms = ms("idle_timeout_ms");
  l.write_timeout_ms = ms("write_timeout_ms");
  l.max_connections = size("max_connections");
  l.max_connections_per_address = size("max_connections_per_address");
  l.stream_backlog = size("stream_backlog");
  // The limits above were read after the first check; their mistakes are raised together here.
  mistakes.ThrowIfAny();
  return http;
}

// Each key is checked on its own, so that every mistake of an entry shows.
CameraConfig ReadCamera(const YAML::Node& node, const ForeignKeys& foreign,
                        ConfigMistakes& mistakes) {
  // Thrown instead of gathered, since an entry that is no mapping has no keys to go on with.
  // ParseConfig catches it for this entry and continues with the next camera.
  if (!node.IsMap())
    throw ConfigError(node, "each camera is a mapping with at least name and address");
  // The caller's own camera keys are joined in, so that a key another component reads, from
  // camera.node, is not refused as unknown.
  mistakes.Try(
      [&] { CheckKeys(node, Joined(NamesOf(kCameraSection), foreign.camera_keys), "a camera"); });
  SectionReader r(node, kCameraSection, mistakes, "a camera", true);
  CameraConfig camera;
  camera.node = node;
  // The YAML library counts lines from 0, people from 1.
  camera.line = node.Mark().line + 1;
  mistakes.Try([&] {
    camera.name = ReadString(node, "name", "");
    if (!ValidCameraName(camera.name))
      throw ConfigError(node["name"].IsDefined() ? node["name"] : node,
                        "a camera needs a name of 1 to 64 letters, digits, '-' or '_'");
  });
  // Runs even if the name was refused, so the messages below may quote an empty or invalid name.
  mistakes.Try([&] {
    camera.address = ReadString(node, "address", "");
    if (camera.address.empty() || camera.address.size() > 32 ||
        camera.address.find_first_of(" \t\r\n/") != std::string::npos)
      throw ConfigError(node["address"].IsDefined() ? node["address"] : node,
                        "camera \"" + camera.name + "\" needs an address (a dotted IPv4 address)");
    CheckNotFalseIpv4(node["address"], camera.address, "camera \"" + camera.name + "\": address");
  });
  camera.user = r.Text("user");
  camera.password = r.Secret("password");
  mistakes.Try([&] {
    if (camera.user.find_first_of("\r\n") != std::string::npos ||
        camera.password.find_first_of("\r\n") != std::string::npos)
      throw ConfigError(node, "camera \"" + camera.name + "\": user and password are single lines");
  });
  camera.timeout_ms = static_cast<int>(r.Integer("timeout_ms"));
  camera.audio = r.Boolean("audio");
  const std::string events = r.Choice("events");
  // Leaves the mode at the struct's default if no row matches.
  for (const auto& row : kEventModes)
    if (events == row.name) camera.events = row.mode;
  return camera;
}

}  // namespace

// The pointers refer to static tables and stay valid for the life of the program.
std::vector<const SettingSection*> CoreSettingSections() {
  return {&kTopSection, &kHttpSection, &kCameraSection};
}

// An absent list means no users. The first bad entry throws, so a caller gets either all the users
// or none. `what` only names the section in messages.
std::vector<Credential> ReadUsers(const YAML::Node& section, const std::string& what) {
  std::vector<Credential> users;
  const YAML::Node list = section["users"];
  if (!list.IsDefined() || list.IsNull()) return users;
  if (!list.IsSequence()) throw ConfigError(list, what + ".users must be a list");
  for (const auto& entry : list) {
    if (!entry.IsMap())
      throw ConfigError(entry, what + ".users: each entry needs user and password");
    CheckKeys(entry, {"user", "password", "password_file"}, what + ".users");
    Credential c{ReadString(entry, "user", ""), ReadSecret(entry, "password", "password_file", "")};
    // HTTP basic sends user and password joined by a colon and splits at the first one, so a name
    // with a colon could never match.
    if (c.user.empty() || c.user.find(':') != std::string::npos)
      throw ConfigError(entry, what + ".users: a user name is required and has no ':'");
    if (c.password.empty())
      throw ConfigError(entry, what + ".users: \"" + c.user + "\" has no password");
    users.push_back(std::move(c));
  }
  return users;
}

// An absent section returns empty paths. Once present it must name both certificate and key, so a
// section holding only "ca" is refused. The files are not opened here; the node is kept so that a
// later failure can point at its line.
TlsFiles ReadTlsFiles(const YAML::Node& section, const std::string& what,
                      const std::vector<std::string>& keys) {
  TlsFiles files;
  const YAML::Node node = section["tls"];
  if (!node.IsDefined() || node.IsNull()) return files;
  const std::string name = what + ".tls";
  RequireMap(node, name);
  if (!node.IsMap()) return files;
  CheckKeys(node, keys, name);
  files.node = node;
  files.certificate = ReadString(node, "certificate", "");
  files.key = ReadString(node, "key", "");
  files.ca = ReadString(node, "ca", "");
  if (files.certificate.empty() || files.key.empty())
    throw ConfigError(node, name + " needs both certificate and key (PEM files)");
  return files;
}

// Leaves out the raw node and the line, so an entry that moved in the file or changed only a key
// read from the node, such as a cluster's pin, still compares equal. A new field that affects the
// connection has to be added here, or a change to it goes unnoticed.
bool CameraConfig::SameConnection(const CameraConfig& other) const {
  return name == other.name && address == other.address && user == other.user &&
         password == other.password && timeout_ms == other.timeout_ms && audio == other.audio &&
         events == other.events;
}

const CameraConfig* Config::camera(const std::string& name) const {
  // The pointer leads into the cameras vector: it ends with the Config and may dangle once that
  // list changes. Names are unique after a parse, so the first match is the only one.
  for (const auto& c : cameras)
    if (c.name == name) return &c;
  return nullptr;
}

// An empty name is invalid, and the length is counted in bytes. The cluster's member id is held to
// the same rule, so a change here alters which ids are accepted too.
bool ValidCameraName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

Config ParseConfig(const std::string& text, const ForeignKeys& foreign, ConfigMistakes& mistakes) {
  Config config;
  try {
    config.root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // Converts the library's position, counted from 0, into one counted from 1, so that syntax
    // errors and content errors look alike to the caller.
    throw ConfigError(e.mark.line + 1, e.mark.column + 1, e.msg);
  }
  const YAML::Node& root = config.root;
  RefuseDuplicateKeys(root, mistakes);
  // Null and non-mapping roots throw at once: none of the sections below could be looked up in
  // them.
  if (root.IsNull())
    throw ConfigError(0, 0, "the configuration is empty: it needs at least a list of cameras");
  if (!root.IsMap()) throw ConfigError(root, "the configuration must be a mapping of sections");
  mistakes.Try([&] {
    CheckKeys(root, Joined(NamesOf(kTopSection), foreign.sections), "the configuration");
  });

  mistakes.Try([&] {
    const std::string level = ReadString(root, "log_level", "");
    // Leaves only the lambda. The default levels stay and log_level_given remains unset, so a
    // caller can tell an absent key from one that names the default.
    if (level.empty()) return;
    std::string why;
    const auto parsed = ParseLogLevels(level, &why);
    if (!parsed) throw ConfigError(root["log_level"], "\"log_level\": " + why);
    config.log_levels = *parsed;
    config.log_level_given = true;
  });
  // Has to be read before the http section, which takes it as its default host: "listen: h" with
  // "http.listen: :9000" gives h:9000.
  std::string& host = config.host;
  mistakes.Try([&] {
    host = ReadString(root, "listen", host);
    CheckNotFalseIpv4(root["listen"], host, "\"listen\"");
  });
  mistakes.Try([&] { config.http = ReadHttp(root["http"], host); });

  const YAML::Node cameras = root["cameras"];
  if (cameras.IsDefined() && !cameras.IsNull()) {
    if (!cameras.IsSequence()) {
      mistakes.Add(ConfigError(cameras, "\"cameras\" must be a list"));
      // What was read so far is still returned, so the mistakes from the earlier sections are
      // reported along with this one.
      return config;
    }
    std::set<std::string> names;
    for (const auto& node : cameras) {
      // One Try for each entry keeps a bad camera from hiding mistakes in the ones after it.
      // Mistakes gathered inside ReadCamera do not throw, so such a camera is still added; a
      // non-mapping or a second use of a name is not.
      mistakes.Try([&] {
        CameraConfig camera = ReadCamera(node, foreign, mistakes);
        // Empty names are not recorded, or two entries without a name would also be reported as
        // duplicates.
        if (!camera.name.empty() && !names.insert(camera.name).second)
          throw ConfigError(node["name"], "camera \"" + camera.name + "\" is named twice");
        config.cameras.push_back(std::move(camera));
      });
    }
  }
  return config;
}

// For callers that want all or nothing: a Config that comes back had no mistakes.
Config ParseConfig(const std::string& text, const ForeignKeys& foreign) {
  ConfigMistakes mistakes;
  Config config = ParseConfig(text, foreign, mistakes);
  mistakes.ThrowIfAny();
  return config;
}

Config LoadConfigFile(const std::string& path, const ForeignKeys& foreign,
                      ConfigMistakes& mistakes) {
  std::ifstream in(path);
  // Position 0, 0 stands for the file as a whole. The message does not name the path, so the
  // caller has to.
  if (!in) throw ConfigError(0, 0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  Config config = ParseConfig(text.str(), foreign, mistakes);
  // Set only after a parse that did not throw; a Config parsed from text alone has no path set
  // here.
  config.path = path;
  return config;
}

Config LoadConfigFile(const std::string& path, const ForeignKeys& foreign) {
  ConfigMistakes mistakes;
  Config config = LoadConfigFile(path, foreign, mistakes);
  mistakes.ThrowIfAny();
  return config;
}

}  // namespace kit::gateway
