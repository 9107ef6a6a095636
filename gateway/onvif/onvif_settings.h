#pragma once
// The `onvif:` section and each camera's `onvif:` key:
//
//   onvif:
//     listen: 0.0.0.0          # the devices' host (default: http's)
//     base_port: 8000          # camera i answers on base_port + i
//     discovery: true          # WS-Discovery on `interface`
//     interface: 192.168.1.5   # the address discovery binds to and announces
//     users: [{user, password}] # default: http.users
//     location: office
//     ptz: {repeat_ms, step_ms, left, right, up, down, zoom_in, zoom_out, stop,
//           preset_goto, preset_set}  # requests; {n} is the preset number
//   cameras:
//     - name: door
//       onvif: {port: 8100, location: front, ptz: {...}}   # or onvif: false
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/setting_rows.h"
#include "onvif/soap.h"

namespace kit::gateway::onvif {

// The device's PTZ requests (paths of its PTZ page). An empty one is a
// move the device cannot make.
struct PtzRequests {
  std::string left = "cgi-bin/ptz.cgi?move=left";
  std::string right = "cgi-bin/ptz.cgi?move=right";
  std::string up = "cgi-bin/ptz.cgi?move=up";
  std::string down = "cgi-bin/ptz.cgi?move=down";
  std::string zoom_in = "cgi-bin/ptz.cgi?move=zoomin";
  std::string zoom_out = "cgi-bin/ptz.cgi?move=zoomout";
  std::string stop = "cgi-bin/ptz.cgi?move=stop";
  std::string preset_goto;  // "{n}" is replaced by the preset number
  std::string preset_set;
  int presets = 8;      // how many preset numbers the device keeps
  int repeat_ms = 300;  // a move is sent again at this pace while it lasts
  int step_ms = 400;    // a RelativeMove of 1.0 moves this long
  bool operator==(const PtzRequests&) const = default;
};

struct OnvifCamera {
  std::string name;
  int index = 0;
  int port = 0;
  std::string location;
  PtzRequests ptz;
  int h264_kbit = 0;  // the h264 part's rate for this camera (0: its default)
  bool operator==(const OnvifCamera&) const = default;
};

struct OnvifSettings {
  std::string host;  // the devices listen here
  int base_port = 8000;
  bool discovery = true;
  std::string interface;  // discovery's address ("" = host, unless that is 0.0.0.0)
  std::vector<Credential> users;
  std::string location;
  std::string manufacturer = "vsgate";
  std::string model = "vsgate camera";
  // Where vsgate's RTSP server listens (PartContext::rtsp, set at Start).
  std::string rtsp_host;
  int rtsp_port = 8554;
  bool rtsp_enabled = false;
  bool h264 = false;  // this build encodes H.264 (the part sets it)
  SoapLimits limits;
  int subscriptions = 16;      // pull points per camera at once
  int motion_quiet_ms = 5000;  // motion ends when no motion line came this long
  std::vector<OnvifCamera> cameras;
  bool operator==(const OnvifSettings&) const;
};

// Null when the configuration has no `onvif:` section (or it says
// enabled: false); throws ConfigError.
std::optional<OnvifSettings> ParseOnvifSettings(const Config& config);
// The rows of the section and of the camera key.
std::vector<const SettingSection*> OnvifSettingSections();

}  // namespace kit::gateway::onvif
