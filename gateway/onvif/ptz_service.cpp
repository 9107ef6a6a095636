// The PTZ service (ver20) on the device's PTZ requests: one node with the
// generic velocity and translation spaces, ContinuousMove as the nearest of
// the device's moves (the stronger axis wins; zoom when pan and tilt are
// still) repeated at its pace, RelativeMove as such a move for step_ms per
// unit, presets where the camera's entry names their requests.
#include <cmath>
#include <cstdlib>

#include "core/utc_time.h"
#include "onvif/credentials.h"
#include "onvif/operation.h"
#include "onvif/ptz_mover.h"
#include "onvif/xml_names.h"
#include "onvif/xsd_time.h"

namespace kit::gateway::onvif {
namespace {

constexpr const char* kNode = "ptz_node";
constexpr const char* kConfiguration = "ptz0";
constexpr auto kDefaultTimeout = std::chrono::seconds(5);
constexpr auto kMaxTimeout = std::chrono::seconds(60);

struct SpaceRow {
  const char* element;
  const char* uri;
  bool pan_tilt;  // X and Y, or X alone (zoom)
  double lo, hi;
};
constexpr SpaceRow kSpaces[] = {
    {"tt:RelativePanTiltTranslationSpace",
     "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace", true, -1, 1},
    {"tt:RelativeZoomTranslationSpace",
     "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace", false, -1, 1},
    {"tt:ContinuousPanTiltVelocitySpace",
     "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace", true, -1, 1},
    {"tt:ContinuousZoomVelocitySpace",
     "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace", false, -1, 1},
    {"tt:PanTiltSpeedSpace", "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace",
     false, 0, 1},
    {"tt:ZoomSpeedSpace", "http://www.onvif.org/ver10/tptz/ZoomSpaces/GenericSpeedSpace", false, 0,
     1},
};

void AddSpaces(pugi::xml_node parent) {
  for (const auto& s : kSpaces) {
    pugi::xml_node n = Add(parent, s.element);
    Add(n, "tt:URI", s.uri);
    pugi::xml_node x = Add(n, "tt:XRange");
    Add(x, "tt:Min", s.lo);
    Add(x, "tt:Max", s.hi);
    if (s.pan_tilt) {
      pugi::xml_node y = Add(n, "tt:YRange");
      Add(y, "tt:Min", s.lo);
      Add(y, "tt:Max", s.hi);
    }
  }
}

bool HasPresets(const Call& call) {
  const auto& ptz = call.device.camera.ptz;
  return !ptz.preset_goto.empty();
}

void AddNode(const Call& call, pugi::xml_node node) {
  node.append_attribute("token") = kNode;
  node.append_attribute("FixedHomePosition") = "false";
  node.append_attribute("GeoMove") = "false";
  Add(node, "tt:Name", "PTZ");
  AddSpaces(Add(node, "tt:SupportedPTZSpaces"));
  Add(node, "tt:MaximumNumberOfPresets",
      static_cast<long>(HasPresets(call) ? call.device.camera.ptz.presets : 0));
  AddBool(node, "tt:HomeSupported", false);
}

void RequireProfile(const Call& call) {
  const std::string token = Arg(call, "ProfileToken");
  if (!KnownProfile(call.device, token))
    throw FaultError(FaultKind::NoProfile, "no profile \"" + token + "\"");
}

// A velocity or translation component; 0 when absent.
double Component(const pugi::xml_node& vector, const char* element, const char* axis) {
  const pugi::xml_node n = Child(vector, element);
  if (!n) return 0;
  const std::string text = Attribute(n, axis).value();
  if (text.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v < -1 || v > 1)
    throw FaultError(FaultKind::InvalidArgVal,
                     std::string(element) + " " + axis + " \"" + text + "\" is outside -1..1");
  return v;
}

// The device's request for a move along (pan, tilt, zoom); "" for none.
const std::string& RequestFor(const PtzRequests& ptz, double pan, double tilt, double zoom) {
  static const std::string none;
  if (pan == 0 && tilt == 0 && zoom == 0) return none;
  if (std::fabs(pan) >= std::fabs(tilt) && pan != 0) return pan > 0 ? ptz.right : ptz.left;
  if (tilt != 0) return tilt > 0 ? ptz.up : ptz.down;
  return zoom > 0 ? ptz.zoom_in : ptz.zoom_out;
}

std::chrono::milliseconds TimeoutArg(const Call& call) {
  const std::string text = Arg(call, "Timeout");
  if (text.empty()) return kDefaultTimeout;
  const auto d = ParseDuration(text);
  if (!d || *d <= std::chrono::milliseconds(0) || *d > kMaxTimeout)
    throw FaultError(FaultKind::InvalidArgVal, "Timeout \"" + text + "\" is outside PT0S..PT60S");
  return *d;
}

void GetServiceCapabilities(Call& call) { AddCapabilitiesOf(call.out, "tptz"); }

void GetNodes(Call& call) { AddNode(call, Add(call.out, "tptz:PTZNode")); }

void GetNode(Call& call) {
  if (Arg(call, "NodeToken") != kNode)
    throw FaultError(FaultKind::NoEntity, "no PTZ node \"" + Arg(call, "NodeToken") + "\"");
  AddNode(call, Add(call.out, "tptz:PTZNode"));
}

void GetConfigurations(Call& call) {
  AddPtzConfiguration(call, Add(call.out, "tptz:PTZConfiguration"));
}

void GetConfiguration(Call& call) {
  if (Arg(call, "PTZConfigurationToken") != kConfiguration)
    throw FaultError(FaultKind::NoConfig,
                     "no PTZ configuration \"" + Arg(call, "PTZConfigurationToken") + "\"");
  AddPtzConfiguration(call, Add(call.out, "tptz:PTZConfiguration"));
}

void GetConfigurationOptions(Call& call) {
  if (Arg(call, "ConfigurationToken") != kConfiguration)
    throw FaultError(FaultKind::NoConfig,
                     "no PTZ configuration \"" + Arg(call, "ConfigurationToken") + "\"");
  pugi::xml_node o = Add(call.out, "tptz:PTZConfigurationOptions");
  AddSpaces(Add(o, "tt:Spaces"));
  pugi::xml_node t = Add(o, "tt:PTZTimeout");
  Add(t, "tt:Min", "PT1S");
  Add(t, "tt:Max", DurationText(kMaxTimeout));
}

struct Vector {
  double pan, tilt, zoom;
};

// A request's Velocity or Translation, checked against the generic spaces.
Vector VectorArg(const Call& call, const char* element) {
  RequireProfile(call);
  const pugi::xml_node v = Child(call.in, element);
  return {Component(v, "PanTilt", "x"), Component(v, "PanTilt", "y"), Component(v, "Zoom", "x")};
}

void ContinuousMove(Call& call) {
  const auto [pan, tilt, zoom] = VectorArg(call, "Velocity");
  const auto timeout = TimeoutArg(call);
  const PtzRequests& ptz = call.device.camera.ptz;
  const std::string& request = RequestFor(ptz, pan, tilt, zoom);
  if (pan == 0 && tilt == 0 && zoom == 0) {
    call.device.ptz.Stop(call.device.camera.name, ptz);
    return;
  }
  if (request.empty())
    throw FaultError(FaultKind::InvalidArgVal, "the camera cannot move that way");
  call.device.ptz.Move(call.device.camera.name, ptz, request, timeout);
}

void RelativeMove(Call& call) {
  const auto [pan, tilt, zoom] = VectorArg(call, "Translation");
  const PtzRequests& ptz = call.device.camera.ptz;
  const std::string& request = RequestFor(ptz, pan, tilt, zoom);
  if (request.empty()) {
    if (pan == 0 && tilt == 0 && zoom == 0) return;
    throw FaultError(FaultKind::InvalidArgVal, "the camera cannot move that way");
  }
  const double amount =
      std::max({std::fabs(pan), std::fabs(tilt), pan == 0 && tilt == 0 ? std::fabs(zoom) : 0.0});
  const auto duration = std::chrono::milliseconds(std::max(1L, std::lround(amount * ptz.step_ms)));
  call.device.ptz.Move(call.device.camera.name, ptz, request, duration);
}

void Stop(Call& call) {
  RequireProfile(call);
  call.device.ptz.Stop(call.device.camera.name, call.device.camera.ptz);
}

void GetStatus(Call& call) {
  RequireProfile(call);
  const bool moving = call.device.ptz.moving(call.device.camera.name);
  pugi::xml_node s = Add(call.out, "tptz:PTZStatus");
  pugi::xml_node m = Add(s, "tt:MoveStatus");
  Add(m, "tt:PanTilt", moving ? "MOVING" : "IDLE");
  Add(m, "tt:Zoom", moving ? "MOVING" : "IDLE");
  Add(s, "tt:UtcTime", UtcTimeText(std::chrono::system_clock::now()));
}

// A preset token is its number on the device, 1..presets.
int PresetNumber(const Call& call, const std::string& token) {
  const auto& ptz = call.device.camera.ptz;
  char* end = nullptr;
  const long n = std::strtol(token.c_str(), &end, 10);
  if (token.empty() || *end != '\0' || n < 1 || n > ptz.presets)
    throw FaultError(FaultKind::NoEntity, "no preset \"" + token + "\"");
  return static_cast<int>(n);
}

std::string WithNumber(std::string request, int n) {
  const size_t at = request.find("{n}");
  if (at != std::string::npos) request.replace(at, 3, std::to_string(n));
  return request;
}

void RequirePresets(const Call& call) {
  if (!HasPresets(call))
    throw FaultError(FaultKind::ActionNotSupported, "this camera's entry names no preset requests");
}

void GetPresets(Call& call) {
  RequireProfile(call);
  if (!HasPresets(call)) return;
  for (int n = 1; n <= call.device.camera.ptz.presets; ++n) {
    pugi::xml_node p = Add(call.out, "tptz:Preset");
    p.append_attribute("token") = std::to_string(n).c_str();
    Add(p, "tt:Name", "Preset " + std::to_string(n));
  }
}

void SendPreset(Call& call, const std::string& request_template, int n) {
  const std::string request = WithNumber(request_template, n);
  // A one-off request: sent as a stop is, ending whatever move still runs.
  PtzRequests once;
  once.stop = request;
  call.device.ptz.Stop(call.device.camera.name, once);
}

void GotoPreset(Call& call) {
  RequireProfile(call);
  RequirePresets(call);
  SendPreset(call, call.device.camera.ptz.preset_goto,
             PresetNumber(call, Arg(call, "PresetToken")));
}

void SetPreset(Call& call) {
  RequireProfile(call);
  RequirePresets(call);
  if (call.device.camera.ptz.preset_set.empty())
    throw FaultError(FaultKind::ActionNotSupported,
                     "this camera's entry names no request to set a preset");
  const std::string token = Arg(call, "PresetToken");
  const int n = PresetNumber(call, token.empty() ? "1" : token);
  SendPreset(call, call.device.camera.ptz.preset_set, n);
  Add(call.out, "tptz:PresetToken", std::to_string(n));
}

constexpr Operation kOperations[] = {
    {"tptz", "GetServiceCapabilities", true, GetServiceCapabilities},
    {"tptz", "GetNodes", false, GetNodes},
    {"tptz", "GetNode", false, GetNode},
    {"tptz", "GetConfigurations", false, GetConfigurations},
    {"tptz", "GetConfiguration", false, GetConfiguration},
    {"tptz", "GetConfigurationOptions", false, GetConfigurationOptions},
    {"tptz", "ContinuousMove", false, ContinuousMove},
    {"tptz", "RelativeMove", false, RelativeMove},
    {"tptz", "Stop", false, Stop},
    {"tptz", "GetStatus", false, GetStatus},
    {"tptz", "GetPresets", false, GetPresets},
    {"tptz", "GotoPreset", false, GotoPreset},
    {"tptz", "SetPreset", false, SetPreset},
};

}  // namespace

void AddPtzConfiguration(const Call&, pugi::xml_node node) {
  node.append_attribute("token") = kConfiguration;
  Add(node, "tt:Name", "PTZ");
  Add(node, "tt:UseCount", 2L);
  Add(node, "tt:NodeToken", kNode);
  Add(node, "tt:DefaultRelativePanTiltTranslationSpace", kSpaces[0].uri);
  Add(node, "tt:DefaultRelativeZoomTranslationSpace", kSpaces[1].uri);
  Add(node, "tt:DefaultContinuousPanTiltVelocitySpace", kSpaces[2].uri);
  Add(node, "tt:DefaultContinuousZoomVelocitySpace", kSpaces[3].uri);
  pugi::xml_node speed = Add(node, "tt:DefaultPTZSpeed");
  pugi::xml_node pt = Add(speed, "tt:PanTilt");
  pt.append_attribute("x") = 1;
  pt.append_attribute("y") = 1;
  Add(speed, "tt:Zoom").append_attribute("x") = 1;
  Add(node, "tt:DefaultPTZTimeout", DurationText(kDefaultTimeout));
}

std::span<const Operation> PtzOperations() { return kOperations; }

}  // namespace kit::gateway::onvif
