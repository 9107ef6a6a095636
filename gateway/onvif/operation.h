#pragma once
// One ONVIF operation is one row: the service's namespace prefix, the
// operation's name, whether it answers before authentication, and the step
// that fills the response. Each service lists its rows in its own file
// (device_service.cpp, media_service.cpp, ...); the device dispatches a
// request by the namespace and name of its Body's first element.
#include <span>
#include <string>

#include <pugixml.hpp>

#include "onvif/device_context.h"
#include "onvif/soap.h"

namespace kit::gateway::onvif {

struct Call {
  DeviceContext& device;
  pugi::xml_node in;      // the request's operation element
  pugi::xml_node header;  // the request's SOAP header (may be empty)
  pugi::xml_node out;     // the response element, <prefix:NameResponse>, already made
  std::string host;       // the host the client reached this device by (for URIs)
  std::string path;       // the HTTP path it posted to
  SoapReply& reply;       // for a step that writes a SOAP header
};

struct Operation {
  const char* prefix;  // "tds", "trt", ...
  const char* name;    // "GetProfiles"
  bool open;           // answers without authentication
  void (*run)(Call& call);
};

std::span<const Operation> DeviceOperations();
std::span<const Operation> MediaOperations();
std::span<const Operation> PtzOperations();
std::span<const Operation> ImagingOperations();
std::span<const Operation> DeviceIoOperations();
std::span<const Operation> EventOperations();

// Helpers for the steps.
// The text of a token-like argument (e.g. "ProfileToken").
std::string Arg(const Call& call, const char* path);
// The <prefix:Capabilities> element of a service (GetServices and each
// service's GetServiceCapabilities answer from the same rows).
void AddCapabilitiesOf(pugi::xml_node parent, const char* prefix);
// Whether a profile token names one of the media profiles (media_service.cpp).
bool KnownProfile(const DeviceContext& device, const std::string& token);
// A profile's <tt:PTZConfiguration> (ptz_service.cpp).
void AddPtzConfiguration(const Call& call, pugi::xml_node node);
// "http://HOST:PORT/onvif/NAME" for this device.
std::string ServiceUrl(const Call& call, const char* service);

}  // namespace kit::gateway::onvif
