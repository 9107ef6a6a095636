#include "webrtc/webrtc_settings.h"

#include "core/config_reader.h"

namespace kit::gateway::webrtc {
namespace {

// "stun://host:port" or "turn(s)://user:password@host:port", as webrtcbin
// takes them.
void CheckServer(const YAML::Node& at, const std::string& url, const std::string& scheme) {
  const bool fits =
      url.rfind(scheme + "://", 0) == 0 || (scheme == "turn" && url.rfind("turns://", 0) == 0);
  const size_t host = url.find("://");
  if (!fits || host == std::string::npos || url.size() <= host + 3 ||
      url.find_first_of(" \t\r\n") != std::string::npos)
    throw ConfigError(at, "\"" + scheme + "\" takes " + scheme + "://" +
                              (scheme == "turn" ? "USER:PASSWORD@" : "") + "HOST:PORT");
}

}  // namespace

WebrtcSettings ReadWebrtcSettings(const Config& config) {
  WebrtcSettings settings;
  const YAML::Node& root = config.root;
  const YAML::Node node = root.IsMap() ? root["webrtc"] : YAML::Node();
  if (!node.IsDefined() || node.IsNull()) return settings;
  RequireMap(node, "webrtc");
  CheckKeys(node, {"enabled", "stun", "turn", "max_sessions", "consent_seconds"}, "webrtc");
  settings.enabled = ReadBool(node, "enabled", true);
  settings.stun = ReadString(node, "stun", "");
  if (!settings.stun.empty()) CheckServer(node["stun"], settings.stun, "stun");
  const YAML::Node turn = node["turn"];
  if (turn.IsDefined() && !turn.IsNull()) {
    if (!turn.IsSequence()) throw ConfigError(turn, "\"turn\" is a list of turn:// addresses");
    for (const auto& entry : turn) {
      if (!entry.IsScalar()) throw ConfigError(entry, "\"turn\" is a list of turn:// addresses");
      CheckServer(entry, entry.as<std::string>(), "turn");
      settings.turn.push_back(entry.as<std::string>());
    }
  }
  settings.max_sessions = static_cast<int>(ReadInteger(node, "max_sessions", 64, 1, 1024));
  settings.consent = std::chrono::seconds(ReadInteger(node, "consent_seconds", 30, 1, 600));
  return settings;
}

}  // namespace kit::gateway::webrtc
