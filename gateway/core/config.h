#pragma once
// vsgate's configuration: one YAML file.
//
//   listen: 127.0.0.1            # default host of both servers
//   http:  { listen: "127.0.0.1:8080", tokens: [...], users: [...],
//            allowed_hosts: [cams.example.org],
//            tls: { certificate: FILE, key: FILE } }
//   cameras:
//     - name: door               # [A-Za-z0-9_-], at most 64 characters
//       address: 192.168.1.20
//       user: admin
//       password_file: /etc/vsgate/door.secret   # or password: ...
//       timeout_ms: 10000        # the control's TimeOut for settings
//       audio: true              # offer the sound on RTSP
//       events: http             # event channel: http (port 80), tcp (ports
//       9001/9002), off
//
// The sections of the other parts (rtsp:, mqtt:, recording:, web:, and their keys
// inside a camera) are theirs to read: the loader accepts the names it is
// told about and keeps the whole tree in `root` and each camera's node in
// CameraConfig::node.
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "core/config_reader.h"
#include "core/log.h"

namespace kit::gateway {

struct SettingSection;

struct ListenAddress {
  std::string host;
  int port = 0;
  std::string text() const { return host + ":" + std::to_string(port); }
  bool operator==(const ListenAddress&) const = default;
};

struct Credential {
  std::string user;
  std::string password;
  bool operator==(const Credential&) const = default;
};

// What one client may hold of the HTTP server: each limit is checked while
// the request is read, so that nothing past it is ever kept.
struct HttpLimits {
  std::size_t max_body = 64 * 1024;          // a route's body, unless it says otherwise
  std::size_t max_header_bytes = 16 * 1024;  // request line and header fields
  std::size_t max_headers = 100;             // header fields
  int request_timeout_ms = 10000;            // from a request's first byte to its last
  int idle_timeout_ms = 15000;               // a kept-alive connection between requests
  int write_timeout_ms = 10000;              // a client that takes no byte for this long
  std::size_t max_connections = 2048;
  std::size_t max_connections_per_address = 256;
  std::size_t stream_backlog = 1024 * 1024;  // unsent bytes of a stream before pieces drop
};

// A server's certificate and key, PEM files (a `tls:` mapping). The
// certificate file may hold the intermediates after the certificate (a
// "fullchain" file); `ca`, optional, is a file of CA certificates trusted
// in place of the system's store for the peers the server itself asks (the
// other members of a cluster).
// The files are opened by the server that uses them (http/tls_context.h).
struct TlsFiles {
  std::string certificate;
  std::string key;
  std::string ca;
  YAML::Node node;  // the mapping, for messages
  bool enabled() const { return !certificate.empty(); }
  bool operator==(const TlsFiles& o) const {
    return certificate == o.certificate && key == o.key && ca == o.ca;
  }
};

// The `tls:` mapping of `section`, whose keys may be `keys` (certificate
// and key at least; a section may add its own, read by the caller from
// TlsFiles::node); `what` names the section in messages ("http"). Empty
// when there is none.
TlsFiles ReadTlsFiles(const YAML::Node& section, const std::string& what,
                      const std::vector<std::string>& keys = {"certificate", "key", "ca"});

struct HttpConfig {
  ListenAddress listen{"127.0.0.1", 8080};
  std::vector<std::string> tokens;  // bearer tokens; any one admits
  std::vector<Credential> users;    // basic auth; any one admits
  // Names the server answers to beside the one it listens on (a reverse
  // proxy's); Host headers naming others are refused.
  std::vector<std::string> allowed_hosts;
  HttpLimits limits;
  TlsFiles tls;  // HTTPS on `listen` when enabled
  bool auth_required() const { return !tokens.empty() || !users.empty(); }
};

enum class EventChannelMode { Off, Http, Tcp };

struct CameraConfig {
  std::string name;
  std::string address;
  std::string user = "admin";
  std::string password;
  int timeout_ms = 10000;
  bool audio = true;
  EventChannelMode events = EventChannelMode::Http;
  int line = 0;     // where the camera's entry starts, for messages
  YAML::Node node;  // the entry itself, for the parts' own keys

  // Same device and same way of talking to it (the node is not compared:
  // the parts compare their own keys).
  bool SameConnection(const CameraConfig& other) const;
};

struct Config {
  std::string path;
  LogLevels log_levels;  // log_level: "info", "mqtt=debug,info", ...
  bool log_level_given = false;
  std::string host = "127.0.0.1";  // "listen:", the servers' default host
  HttpConfig http;
  std::vector<CameraConfig> cameras;
  YAML::Node root;

  const CameraConfig* camera(const std::string& name) const;
};

// Keys that belong to other parts: top-level sections and keys inside a
// camera entry.
struct ForeignKeys {
  std::vector<std::string> sections;
  std::vector<std::string> camera_keys;
};

// Parses and checks a configuration; one ConfigError with every mistake.
Config ParseConfig(const std::string& text, const ForeignKeys& foreign);
// The same, noting the mistakes in `mistakes` and returning what could be
// read, for the parts to check too; throws only when there is no tree to
// read (a YAML syntax error, an empty file).
Config ParseConfig(const std::string& text, const ForeignKeys& foreign, ConfigMistakes& mistakes);
// The same from a file (its path is kept in Config::path); a file that
// cannot be read is a ConfigError without a position.
Config LoadConfigFile(const std::string& path, const ForeignKeys& foreign);
Config LoadConfigFile(const std::string& path, const ForeignKeys& foreign,
                      ConfigMistakes& mistakes);

// The `users:` list of a section ({user, password or password_file}); `what`
// names the section in messages. Used by the core and the parts alike.
std::vector<Credential> ReadUsers(const YAML::Node& section, const std::string& what);

// The `key` of `node` as HOST:PORT, ":PORT" or "PORT", the host and the
// port missing taken from `fallback`.
ListenAddress ReadListen(const YAML::Node& node, const ListenAddress& fallback,
                         const char* key = "listen");

// The rows of the core's own keys: the top level, http: and a
// camera entry's (core/setting_rows.h).
std::vector<const SettingSection*> CoreSettingSections();

// A camera name usable in URLs, topics and file names.
bool ValidCameraName(const std::string& name);

}  // namespace kit::gateway
