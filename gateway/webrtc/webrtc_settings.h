#pragma once
// The `webrtc:` section: WebRTC viewers through WHEP.
//
//   webrtc:
//     enabled: true
//     stun: stun://stun.example.net:3478        # optional
//     turn:                                     # optional, any number
//       - turn://user:password@turn.example.net:3478
//     max_sessions: 64                          # viewers at once, all cameras
//     consent_seconds: 30                       # a viewer unheard of this long is ended
#include <chrono>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/setting_rows.h"

namespace kit::gateway::webrtc {

struct WebrtcSettings {
  bool enabled = true;
  std::string stun;               // "" for none
  std::vector<std::string> turn;  // secrets inside: never logged
  int max_sessions = 64;
  // RFC 7675's consent timeout: a viewer whose browser sent nothing
  // (no RTCP, no ICE check answered) this long is gone.
  std::chrono::milliseconds consent{30000};
};

// Throws ConfigError with the line of every mistake.
WebrtcSettings ReadWebrtcSettings(const Config& config);
std::vector<const SettingSection*> WebrtcSettingSections();

}  // namespace kit::gateway::webrtc
