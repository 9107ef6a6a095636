// The device service (ver10 device): identity, time, capabilities and the
// list of services, the network as the client sees it. Configuration of
// the network, users and the system is not offered.
#include <unistd.h>

#include <ctime>

#include "onvif/operation.h"
#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

// Every service of a device: its namespace, path and version, the list
// GetServices and GetCapabilities answer from.
struct ServiceRow {
  const char* prefix;
  const char* path;
  int major;
  int minor;
};
constexpr ServiceRow kServices[] = {
    {"tds", "device_service", 2, 60},   {"trt", "media_service", 2, 60},
    {"tptz", "ptz_service", 2, 60},     {"timg", "imaging_service", 2, 60},
    {"tmd", "deviceio_service", 2, 60}, {"tev", "events_service", 2, 60},
};

void AddVersion(pugi::xml_node parent, const char* name, int major, int minor) {
  pugi::xml_node v = Add(parent, name);
  Add(v, "tt:Major", static_cast<long>(major));
  Add(v, "tt:Minor", static_cast<long>(minor));
}

void AddDateTime(pugi::xml_node parent, const char* name, const std::tm& t) {
  pugi::xml_node dt = Add(parent, name);
  pugi::xml_node time = Add(dt, "tt:Time");
  Add(time, "tt:Hour", static_cast<long>(t.tm_hour));
  Add(time, "tt:Minute", static_cast<long>(t.tm_min));
  Add(time, "tt:Second", static_cast<long>(t.tm_sec));
  pugi::xml_node date = Add(dt, "tt:Date");
  Add(date, "tt:Year", static_cast<long>(t.tm_year + 1900));
  Add(date, "tt:Month", static_cast<long>(t.tm_mon + 1));
  Add(date, "tt:Day", static_cast<long>(t.tm_mday));
}

void GetSystemDateAndTime(Call& call) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  pugi::xml_node d = Add(call.out, "tds:SystemDateAndTime");
  Add(d, "tt:DateTimeType", "NTP");
  AddBool(d, "tt:DaylightSavings", false);
  Add(Add(d, "tt:TimeZone"), "tt:TZ", "UTC0");
  AddDateTime(d, "tt:UTCDateTime", utc);
  AddDateTime(d, "tt:LocalDateTime", utc);
}

void AddDeviceCapabilities(const Call& call, pugi::xml_node c) {
  Add(c, "tt:XAddr", ServiceUrl(call, "device_service"));
  pugi::xml_node network = Add(c, "tt:Network");
  for (const char* n : {"tt:IPFilter", "tt:ZeroConfiguration", "tt:IPVersion6", "tt:DynDNS"})
    AddBool(network, n, false);
  pugi::xml_node system = Add(c, "tt:System");
  AddBool(system, "tt:DiscoveryResolve", false);
  AddBool(system, "tt:DiscoveryBye", true);
  AddBool(system, "tt:RemoteDiscovery", false);
  AddBool(system, "tt:SystemBackup", false);
  AddBool(system, "tt:SystemLogging", false);
  AddBool(system, "tt:FirmwareUpgrade", false);
  AddVersion(system, "tt:SupportedVersions", 2, 60);
  pugi::xml_node io = Add(c, "tt:IO");
  Add(io, "tt:InputConnectors", 3L);
  Add(io, "tt:RelayOutputs", 0L);
  pugi::xml_node security = Add(c, "tt:Security");
  for (const char* n :
       {"tt:TLS1.1", "tt:TLS1.2", "tt:OnboardKeyGeneration", "tt:AccessPolicyConfig",
        "tt:X.509Token", "tt:SAMLToken", "tt:KerberosToken", "tt:RELToken"})
    AddBool(security, n, false);
}

void GetCapabilities(Call& call) {
  const std::string category = Arg(call, "Category");
  auto wanted = [&](const char* name) {
    return category.empty() || category == "All" || category == name;
  };
  if (!category.empty() && category != "All" && category != "Device" && category != "Events" &&
      category != "Imaging" && category != "Media" && category != "PTZ")
    throw FaultError(FaultKind::ActionNotSupported, "no " + category + " capabilities");
  pugi::xml_node caps = Add(call.out, "tds:Capabilities");
  if (wanted("Device")) AddDeviceCapabilities(call, Add(caps, "tt:Device"));
  if (wanted("Events")) {
    pugi::xml_node e = Add(caps, "tt:Events");
    Add(e, "tt:XAddr", ServiceUrl(call, "events_service"));
    AddBool(e, "tt:WSSubscriptionPolicySupport", false);
    AddBool(e, "tt:WSPullPointSupport", true);
    AddBool(e, "tt:WSPausableSubscriptionManagerInterfaceSupport", false);
  }
  if (wanted("Imaging"))
    Add(Add(caps, "tt:Imaging"), "tt:XAddr", ServiceUrl(call, "imaging_service"));
  if (wanted("Media")) {
    pugi::xml_node m = Add(caps, "tt:Media");
    Add(m, "tt:XAddr", ServiceUrl(call, "media_service"));
    pugi::xml_node s = Add(m, "tt:StreamingCapabilities");
    AddBool(s, "tt:RTPMulticast", false);
    AddBool(s, "tt:RTP_TCP", true);
    AddBool(s, "tt:RTP_RTSP_TCP", true);
  }
  if (wanted("PTZ")) Add(Add(caps, "tt:PTZ"), "tt:XAddr", ServiceUrl(call, "ptz_service"));
  if (category.empty() || category == "All") {
    pugi::xml_node io = Add(Add(caps, "tt:Extension"), "tt:DeviceIO");
    Add(io, "tt:XAddr", ServiceUrl(call, "deviceio_service"));
    Add(io, "tt:VideoSources", 1L);
    Add(io, "tt:VideoOutputs", 0L);
    Add(io, "tt:AudioSources", 1L);
    Add(io, "tt:AudioOutputs", 0L);
    Add(io, "tt:RelayOutputs", 0L);
  }
}

void AddServiceCapabilities(pugi::xml_node parent, const char* prefix);

void GetServices(Call& call) {
  const bool with_capabilities = Arg(call, "IncludeCapability") == "true";
  for (const auto& row : kServices) {
    pugi::xml_node s = Add(call.out, "tds:Service");
    Add(s, "tds:Namespace", NamespaceUri(row.prefix));
    Add(s, "tds:XAddr", ServiceUrl(call, row.path));
    if (with_capabilities) AddServiceCapabilities(Add(s, "tds:Capabilities"), row.prefix);
    AddVersion(s, "tds:Version", row.major, row.minor);
  }
}

// The <prefix:Capabilities> element of each service.
void AddServiceCapabilities(pugi::xml_node parent, const char* prefix) {
  const std::string p = prefix;
  pugi::xml_node c = parent.append_child((p + ":Capabilities").c_str());
  if (p == "tds") {
    pugi::xml_node network = Add(c, "tds:Network");
    network.append_attribute("IPFilter") = "false";
    network.append_attribute("ZeroConfiguration") = "false";
    network.append_attribute("NTP") = "0";
    pugi::xml_node security = Add(c, "tds:Security");
    security.append_attribute("UsernameToken") = "true";
    security.append_attribute("HttpDigest") = "true";
    pugi::xml_node system = Add(c, "tds:System");
    system.append_attribute("DiscoveryBye") = "true";
    system.append_attribute("SystemLogging") = "false";
    pugi::xml_node misc = Add(c, "tds:Misc");
    misc.append_attribute("AuxiliaryCommands") = "";
  } else if (p == "trt") {
    c.append_attribute("SnapshotUri") = "true";
    c.append_attribute("Rotation") = "false";
    pugi::xml_node profiles = Add(c, "trt:ProfileCapabilities");
    profiles.append_attribute("MaximumNumberOfProfiles") = "3";
    pugi::xml_node streaming = Add(c, "trt:StreamingCapabilities");
    streaming.append_attribute("RTPMulticast") = "false";
    streaming.append_attribute("RTP_TCP") = "true";
    streaming.append_attribute("RTP_RTSP_TCP") = "true";
  } else if (p == "tptz") {
    c.append_attribute("EFlip") = "false";
    c.append_attribute("Reverse") = "false";
    c.append_attribute("GetCompatibleConfigurations") = "false";
    c.append_attribute("MoveStatus") = "true";
    c.append_attribute("StatusPosition") = "false";
  } else if (p == "timg") {
    c.append_attribute("ImageStabilization") = "false";
    c.append_attribute("Presets") = "false";
  } else if (p == "tmd") {
    c.append_attribute("VideoSources") = "1";
    c.append_attribute("AudioSources") = "1";
    c.append_attribute("DigitalInputs") = "3";
    c.append_attribute("SerialPorts") = "1";
    c.append_attribute("RelayOutputs") = "0";
  } else if (p == "tev") {
    c.append_attribute("WSSubscriptionPolicySupport") = "false";
    c.append_attribute("WSPullPointSupport") = "true";
    c.append_attribute("WSPausableSubscriptionManagerInterfaceSupport") = "false";
    c.append_attribute("MaxNotificationProducers") = "0";
    c.append_attribute("MaxPullPoints") = "16";
    c.append_attribute("PersistentNotificationStorage") = "false";
  }
}

void GetServiceCapabilities(Call& call) { AddServiceCapabilities(call.out, "tds"); }

void GetWsdlUrl(Call& call) {
  Add(call.out, "tds:WsdlUrl", "https://www.onvif.org/profiles/specifications/");
}

void GetDeviceInformation(Call& call) {
  const auto& s = *call.device.settings;
  Add(call.out, "tds:Manufacturer", s.manufacturer);
  Add(call.out, "tds:Model", s.model);
  Add(call.out, "tds:FirmwareVersion", KIT_VERSION);
  Add(call.out, "tds:SerialNumber", call.device.SerialNumber());
  Add(call.out, "tds:HardwareId", call.device.camera.name);
}

void GetNetworkInterfaces(Call& call) {
  std::string mac = call.device.Mac();
  for (char& c : mac)
    if (c == '-') c = ':';
  pugi::xml_node n = Add(call.out, "tds:NetworkInterfaces");
  n.append_attribute("token") = "eth0";
  AddBool(n, "tt:Enabled", true);
  pugi::xml_node info = Add(n, "tt:Info");
  Add(info, "tt:Name", "eth0");
  Add(info, "tt:HwAddress", mac);
  Add(info, "tt:MTU", 1500L);
  pugi::xml_node ipv4 = Add(n, "tt:IPv4");
  AddBool(ipv4, "tt:Enabled", true);
  pugi::xml_node config = Add(ipv4, "tt:Config");
  pugi::xml_node manual = Add(config, "tt:Manual");
  Add(manual, "tt:Address", call.host);
  Add(manual, "tt:PrefixLength", 24L);
  AddBool(config, "tt:DHCP", false);
}

void GetNetworkProtocols(Call& call) {
  const auto& s = *call.device.settings;
  auto protocol = [&](const char* name, bool enabled, int port) {
    pugi::xml_node p = Add(call.out, "tds:NetworkProtocols");
    Add(p, "tt:Name", name);
    AddBool(p, "tt:Enabled", enabled);
    Add(p, "tt:Port", static_cast<long>(port));
  };
  protocol("HTTP", true, call.device.camera.port);
  protocol("RTSP", s.rtsp_enabled, s.rtsp_port);
}

void GetScopes(Call& call) {
  for (const auto& scope : CameraScopes(*call.device.settings, call.device.camera)) {
    pugi::xml_node s = Add(call.out, "tds:Scopes");
    Add(s, "tt:ScopeDef", "Fixed");
    Add(s, "tt:ScopeItem", scope);
  }
}

void GetDiscoveryMode(Call& call) {
  Add(call.out, "tds:DiscoveryMode",
      call.device.settings->discovery ? "Discoverable" : "NonDiscoverable");
}

void GetHostname(Call& call) {
  pugi::xml_node h = Add(call.out, "tds:HostnameInformation");
  AddBool(h, "tt:FromDHCP", false);
  Add(h, "tt:Name", call.device.camera.name);
}

void GetDns(Call& call) { AddBool(Add(call.out, "tds:DNSInformation"), "tt:FromDHCP", false); }
void GetNtp(Call& call) { AddBool(Add(call.out, "tds:NTPInformation"), "tt:FromDHCP", false); }

void SystemReboot(Call&) {
  throw FaultError(FaultKind::ActionNotSupported,
                   "vsgate does not reboot cameras; the camera stays connected");
}

constexpr Operation kOperations[] = {
    {"tds", "GetSystemDateAndTime", true, GetSystemDateAndTime},
    {"tds", "GetCapabilities", true, GetCapabilities},
    {"tds", "GetServices", true, GetServices},
    {"tds", "GetServiceCapabilities", true, GetServiceCapabilities},
    {"tds", "GetWsdlUrl", true, GetWsdlUrl},
    {"tds", "GetDeviceInformation", false, GetDeviceInformation},
    {"tds", "GetNetworkInterfaces", false, GetNetworkInterfaces},
    {"tds", "GetNetworkProtocols", false, GetNetworkProtocols},
    {"tds", "GetScopes", false, GetScopes},
    {"tds", "GetDiscoveryMode", false, GetDiscoveryMode},
    {"tds", "GetHostname", true, GetHostname},  // open in ONVIF's access classes too
    {"tds", "GetDNS", false, GetDns},
    {"tds", "GetNTP", false, GetNtp},
    {"tds", "SystemReboot", false, SystemReboot},
};

}  // namespace

std::span<const Operation> DeviceOperations() { return kOperations; }

// Other services answer their own GetServiceCapabilities from the same rows.
void AddCapabilitiesOf(pugi::xml_node parent, const char* prefix) {
  AddServiceCapabilities(parent, prefix);
}

}  // namespace kit::gateway::onvif
