#include "webrtc/webrtc_settings.h"

#include "core/config_reader.h"
#include "core/setting_rows.h"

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

using enum SettingType;
constexpr SettingRow kWebrtcRows[] = {
    {.key = "enabled", .type = Boolean, .fallback = "true", .reloadable = false},
    {.key = "stun", .help = "stun://HOST:PORT, for server-reflexive candidates"},
    {.key = "turn",
     .type = List,
     .help = "turn://USER:PASSWORD@HOST:PORT entries, for relayed ones"},
    {.key = "max_sessions",
     .type = Integer,
     .fallback = "64",
     .lo = 1,
     .hi = 1024,
     .help = "viewers at once, all cameras"},
    {.key = "consent_seconds",
     .type = Integer,
     .fallback = "30",
     .lo = 1,
     .hi = 600,
     .help = "a viewer unheard of this long is ended"},
};
constexpr SettingSection kWebrtcSection{"webrtc", kWebrtcRows};

}  // namespace

std::vector<const SettingSection*> WebrtcSettingSections() { return {&kWebrtcSection}; }

WebrtcSettings ReadWebrtcSettings(const Config& config) {
  WebrtcSettings settings;
  ConfigMistakes mistakes;
  const YAML::Node& root = config.root;
  SectionReader r(root.IsMap() ? root["webrtc"] : YAML::Node(), kWebrtcSection, mistakes);
  settings.enabled = r.Boolean("enabled");
  settings.stun = r.Text("stun");
  r.Try([&] {
    if (!settings.stun.empty()) CheckServer(r.Node("stun"), settings.stun, "stun");
  });
  r.Try([&] {
    const YAML::Node turn = r.Node("turn");
    if (!turn.IsDefined() || turn.IsNull()) return;
    if (!turn.IsSequence()) throw ConfigError(turn, "\"turn\" is a list of turn:// addresses");
    for (const auto& entry : turn) {
      if (!entry.IsScalar()) throw ConfigError(entry, "\"turn\" is a list of turn:// addresses");
      CheckServer(entry, entry.as<std::string>(), "turn");
      settings.turn.push_back(entry.as<std::string>());
    }
  });
  settings.max_sessions = static_cast<int>(r.Integer("max_sessions"));
  settings.consent = std::chrono::seconds(r.Integer("consent_seconds"));
  mistakes.ThrowIfAny();
  return settings;
}

}  // namespace kit::gateway::webrtc
