#include "onvif/device_context.h"

#include <cctype>
#include <cstdio>

#include "onvif/credentials.h"

namespace kit::gateway::onvif {
namespace {

// Scope values are URI path segments: anything else is percent-encoded.
std::string ScopeText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string DeviceContext::Mac() const {
  const auto status = hub.Status(camera.name);
  return status ? status->mac : "";
}

std::string DeviceContext::EndpointUuid() const { return CameraUuid(camera.name, Mac()); }

std::string DeviceContext::SerialNumber() const {
  std::string serial;
  for (char c : Mac())
    if (std::isxdigit(static_cast<unsigned char>(c)))
      serial += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return serial.empty() ? "unknown" : serial;
}

std::string CameraUuid(const std::string& name, const std::string& mac) {
  std::string h = Sha1("vsgate camera\n" + name + "\n" + mac);
  h[6] = static_cast<char>((h[6] & 0x0f) | 0x50);
  h[8] = static_cast<char>((h[8] & 0x3f) | 0x80);
  char text[64];
  auto b = [&](int i) { return static_cast<unsigned char>(h[static_cast<size_t>(i)]); };
  std::snprintf(text, sizeof text,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9), b(10), b(11), b(12),
                b(13), b(14), b(15));
  return text;
}

std::vector<std::string> CameraScopes(const OnvifSettings& settings, const OnvifCamera& camera) {
  const std::string base = "onvif://www.onvif.org/";
  std::vector<std::string> scopes = {
      base + "Profile/Streaming",
      base + "type/video_encoder",
      base + "type/ptz",
      base + "name/" + ScopeText(camera.name),
      base + "hardware/" + ScopeText(settings.model),
  };
  if (!camera.location.empty()) scopes.push_back(base + "location/" + ScopeText(camera.location));
  return scopes;
}

}  // namespace kit::gateway::onvif
