#pragma once
// What the operations of one camera's ONVIF device reach: the hub, the
// part's settings, the camera's own entry and the part's shared pieces
// (events, PTZ moves, serial exchanges). Owned by the part; a device holds
// it for its life.
#include <memory>
#include <string>

#include "camera/camera_hub.h"
#include "onvif/onvif_settings.h"

namespace kit::gateway::onvif {

class DeviceSettings;
class EventBroker;
class PtzMover;
class SerialExchange;

struct DeviceContext {
  CameraHub& hub;
  std::shared_ptr<const OnvifSettings> settings;
  OnvifCamera camera;
  EventBroker& events;
  PtzMover& ptz;
  SerialExchange& serial;
  DeviceSettings& values;

  // The device's MAC address as the camera reported it ("" before its
  // first connection), and the identity derived from it.
  std::string Mac() const;
  std::string EndpointUuid() const;  // "urn:uuid:..."
  std::string SerialNumber() const;
};

// A name-based UUID (SHA-1, RFC 4122 version 5 layout) of the camera's name
// and MAC: stable across restarts and reloads, distinct per camera.
std::string CameraUuid(const std::string& name, const std::string& mac);
// The scopes a camera announces (discovery, GetScopes).
std::vector<std::string> CameraScopes(const OnvifSettings& settings, const OnvifCamera& camera);

}  // namespace kit::gateway::onvif
