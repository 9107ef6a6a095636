// The media service (ver10): two profiles on the camera's one video source,
// MPEG4 as the camera sends it (vsgate's RTSP, passed through) and JPEG
// (the snapshot, and an MJPEG stream of key frames); the G.711 sound as the
// RTSP server sends it. The MPEG4 encoder's resolution, frame rate, bit rate
// and quality are the camera's own settings, with the ranges of the type
// library; what the camera cannot change is offered as one fixed value.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "onvif/device_settings.h"
#include "onvif/media_model.h"
#include "onvif/operation.h"
#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

struct ProfileRow {
  const char* token;
  const char* name;
  const char* encoder;   // its video encoder configuration's token
  const char* encoding;  // tt:VideoEncoding
};
constexpr ProfileRow kProfiles[] = {
    {"mpeg4", "MPEG4", "venc_mpeg4", "MPEG4"},
    {"jpeg", "JPEG", "venc_jpeg", "JPEG"},
};

const ProfileRow* ProfileOf(const std::string& token) {
  for (const auto& p : kProfiles)
    if (token == p.token) return &p;
  return nullptr;
}

const ProfileRow& RequireProfile(const Call& call) {
  const std::string token = Arg(call, "ProfileToken");
  const ProfileRow* p = ProfileOf(token);
  if (!p) throw FaultError(FaultKind::NoProfile, "no profile \"" + token + "\"");
  return *p;
}

const ProfileRow* ProfileOfEncoder(const std::string& token) {
  for (const auto& p : kProfiles)
    if (token == p.encoder) return &p;
  return nullptr;
}

void AddRange(pugi::xml_node parent, const char* name, long lo, long hi) {
  pugi::xml_node r = Add(parent, name);
  Add(r, "tt:Min", lo);
  Add(r, "tt:Max", hi);
}

void AddResolution(pugi::xml_node parent, const char* name, int width, int height) {
  pugi::xml_node r = Add(parent, name);
  Add(r, "tt:Width", static_cast<long>(width));
  Add(r, "tt:Height", static_cast<long>(height));
}

void AddMulticast(pugi::xml_node parent) {
  pugi::xml_node m = Add(parent, "tt:Multicast");
  pugi::xml_node a = Add(m, "tt:Address");
  Add(a, "tt:Type", "IPv4");
  Add(a, "tt:IPv4Address", "0.0.0.0");
  Add(m, "tt:Port", 0L);
  Add(m, "tt:TTL", 0L);
  AddBool(m, "tt:AutoStart", false);
}

void AddVideoSourceConfiguration(pugi::xml_node node, const EncoderState& e) {
  node.append_attribute("token") = "vsc0";
  Add(node, "tt:Name", "video source");
  Add(node, "tt:UseCount", 2L);
  Add(node, "tt:SourceToken", "vs0");
  pugi::xml_node b = Add(node, "tt:Bounds");
  b.append_attribute("x") = 0;
  b.append_attribute("y") = 0;
  b.append_attribute("width") = e.width;
  b.append_attribute("height") = e.height;
}

void AddVideoEncoderConfiguration(pugi::xml_node node, const ProfileRow& p, const EncoderState& e) {
  const bool jpeg = std::string(p.encoding) == "JPEG";
  node.append_attribute("token") = p.encoder;
  Add(node, "tt:Name", p.name);
  Add(node, "tt:UseCount", 1L);
  Add(node, "tt:Encoding", p.encoding);
  AddResolution(node, "tt:Resolution", e.width, e.height);
  Add(node, "tt:Quality", static_cast<long>(jpeg ? kJpegQuality : e.quality));
  pugi::xml_node rc = Add(node, "tt:RateControl");
  Add(rc, "tt:FrameRateLimit", static_cast<long>(jpeg ? e.key_frame_rate() : e.frame_rate));
  Add(rc, "tt:EncodingInterval", 1L);
  Add(rc, "tt:BitrateLimit", static_cast<long>(e.kbit));
  if (!jpeg) {
    pugi::xml_node m = Add(node, "tt:MPEG4");
    Add(m, "tt:GovLength", static_cast<long>(e.gov_length));
    Add(m, "tt:Mpeg4Profile", "SP");
  }
  AddMulticast(node);
  Add(node, "tt:SessionTimeout", "PT60S");
}

void AddAudioSourceConfiguration(pugi::xml_node node) {
  node.append_attribute("token") = "asc0";
  Add(node, "tt:Name", "audio source");
  Add(node, "tt:UseCount", 1L);
  Add(node, "tt:SourceToken", "as0");
}

void AddAudioEncoderConfiguration(pugi::xml_node node) {
  node.append_attribute("token") = "aenc0";
  Add(node, "tt:Name", "G711");
  Add(node, "tt:UseCount", 1L);
  Add(node, "tt:Encoding", "G711");
  Add(node, "tt:Bitrate", 64L);
  Add(node, "tt:SampleRate", 8L);
  AddMulticast(node);
  Add(node, "tt:SessionTimeout", "PT60S");
}

bool HasAudio(const Call& call) {
  const auto config = call.device.hub.ConfigOf(call.device.camera.name);
  return config && config->audio;
}

void AddProfile(Call& call, pugi::xml_node node, const ProfileRow& p, const EncoderState& e) {
  node.append_attribute("token") = p.token;
  node.append_attribute("fixed") = "true";
  Add(node, "tt:Name", p.name);
  AddVideoSourceConfiguration(Add(node, "tt:VideoSourceConfiguration"), e);
  const bool audio = std::string(p.encoding) != "JPEG" && HasAudio(call);
  if (audio) AddAudioSourceConfiguration(Add(node, "tt:AudioSourceConfiguration"));
  AddVideoEncoderConfiguration(Add(node, "tt:VideoEncoderConfiguration"), p, e);
  if (audio) AddAudioEncoderConfiguration(Add(node, "tt:AudioEncoderConfiguration"));
  AddPtzConfiguration(call, Add(node, "tt:PTZConfiguration"));
}

void GetServiceCapabilities(Call& call) { AddCapabilitiesOf(call.out, "trt"); }

void GetProfiles(Call& call) {
  const EncoderState e = ReadEncoderState(call.device);
  for (const auto& p : kProfiles) AddProfile(call, Add(call.out, "trt:Profiles"), p, e);
}

void GetProfile(Call& call) {
  const ProfileRow& p = RequireProfile(call);
  AddProfile(call, Add(call.out, "trt:Profile"), p, ReadEncoderState(call.device));
}

void GetVideoSources(Call& call) {
  const EncoderState e = ReadEncoderState(call.device);
  pugi::xml_node s = Add(call.out, "trt:VideoSources");
  s.append_attribute("token") = "vs0";
  Add(s, "tt:Framerate", static_cast<long>(e.frame_rate));
  AddResolution(s, "tt:Resolution", e.width, e.height);
}

void GetVideoSourceConfigurations(Call& call) {
  AddVideoSourceConfiguration(Add(call.out, "trt:Configurations"), ReadEncoderState(call.device));
}

void GetVideoSourceConfiguration(Call& call) {
  const std::string token = Arg(call, "ConfigurationToken");
  if (token != "vsc0") throw FaultError(FaultKind::NoConfig, "no configuration \"" + token + "\"");
  AddVideoSourceConfiguration(Add(call.out, "trt:Configuration"), ReadEncoderState(call.device));
}

void GetVideoEncoderConfigurations(Call& call) {
  const EncoderState e = ReadEncoderState(call.device);
  for (const auto& p : kProfiles)
    AddVideoEncoderConfiguration(Add(call.out, "trt:Configurations"), p, e);
}

const ProfileRow& RequireEncoder(const std::string& token) {
  const ProfileRow* p = ProfileOfEncoder(token);
  if (!p) throw FaultError(FaultKind::NoConfig, "no video encoder configuration \"" + token + "\"");
  return *p;
}

void GetVideoEncoderConfiguration(Call& call) {
  const ProfileRow& p = RequireEncoder(Arg(call, "ConfigurationToken"));
  AddVideoEncoderConfiguration(Add(call.out, "trt:Configuration"), p,
                               ReadEncoderState(call.device));
}

void GetCompatibleVideoEncoderConfigurations(Call& call) {
  const ProfileRow& p = RequireProfile(call);
  AddVideoEncoderConfiguration(Add(call.out, "trt:Configurations"), p,
                               ReadEncoderState(call.device));
}

void AddEncoderOptions(pugi::xml_node parent, const ProfileRow& p, const EncoderState& e,
                       const EncoderOptions& o, bool with_bitrate) {
  const bool jpeg = std::string(p.encoding) == "JPEG";
  pugi::xml_node node = Add(parent, jpeg ? "tt:JPEG" : "tt:MPEG4");
  if (jpeg) {
    AddResolution(node, "tt:ResolutionsAvailable", e.width, e.height);
    AddRange(node, "tt:FrameRateRange", e.key_frame_rate(), e.key_frame_rate());
    AddRange(node, "tt:EncodingIntervalRange", 1, 1);
  } else {
    for (const auto& [w, h] : o.resolutions) AddResolution(node, "tt:ResolutionsAvailable", w, h);
    AddRange(node, "tt:GovLengthRange", e.gov_length, e.gov_length);
    AddRange(node, "tt:FrameRateRange", o.frame_rate.first, o.frame_rate.second);
    AddRange(node, "tt:EncodingIntervalRange", 1, 1);
    Add(node, "tt:Mpeg4ProfilesSupported", "SP");
  }
  if (with_bitrate)
    AddRange(node, "tt:BitrateRange", jpeg ? e.kbit : o.kbit.first, jpeg ? e.kbit : o.kbit.second);
}

void GetVideoEncoderConfigurationOptions(Call& call) {
  const std::string config = Arg(call, "ConfigurationToken");
  const std::string profile = Arg(call, "ProfileToken");
  std::vector<const ProfileRow*> rows;
  if (!config.empty()) {
    rows.push_back(&RequireEncoder(config));
  } else if (!profile.empty()) {
    rows.push_back(&RequireProfile(call));
  } else {
    for (const auto& p : kProfiles) rows.push_back(&p);
  }
  const EncoderState e = ReadEncoderState(call.device);
  const EncoderOptions o = ReadEncoderOptions(call.device);
  pugi::xml_node options = Add(call.out, "trt:Options");
  const bool any_mpeg4 = std::any_of(rows.begin(), rows.end(), [](const ProfileRow* r) {
    return std::string(r->encoding) == "MPEG4";
  });
  AddRange(options, "tt:QualityRange", any_mpeg4 ? o.quality.first : kJpegQuality,
           any_mpeg4 ? o.quality.second : kJpegQuality);
  for (const ProfileRow* r : rows) AddEncoderOptions(options, *r, e, o, false);
  pugi::xml_node ext = Add(options, "tt:Extension");
  for (const ProfileRow* r : rows) AddEncoderOptions(ext, *r, e, o, true);
}

// A number of the request, or nullopt when absent; InvalidArgVal when it is no number.
std::optional<double> NumberArg(const pugi::xml_node& parent, const char* path) {
  std::string_view rest(path);
  pugi::xml_node node = parent;
  while (!rest.empty() && node) {
    const size_t slash = rest.find('/');
    node = Child(node, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (!node) return std::nullopt;
  const std::string text = node.child_value();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value))
    throw FaultError(FaultKind::InvalidArgVal,
                     std::string(path) + " is not a number: \"" + text + "\"");
  return value;
}

void SetVideoEncoderConfiguration(Call& call) {
  const pugi::xml_node c = Child(call.in, "Configuration");
  if (!c)
    throw FaultError(FaultKind::InvalidArgs, "SetVideoEncoderConfiguration needs a Configuration");
  const ProfileRow& p = RequireEncoder(Attribute(c, "token").value());
  const std::string encoding = ChildText(c, "Encoding");
  if (!encoding.empty() && encoding != p.encoding)
    throw FaultError(FaultKind::InvalidArgVal,
                     std::string(p.name) + " encodes " + p.encoding + " only");
  EncoderRequest wanted;
  wanted.width = NumberArg(c, "Resolution/Width");
  wanted.height = NumberArg(c, "Resolution/Height");
  wanted.quality = NumberArg(c, "Quality");
  wanted.frame_rate = NumberArg(c, "RateControl/FrameRateLimit");
  wanted.interval = NumberArg(c, "RateControl/EncodingInterval");
  wanted.kbit = NumberArg(c, "RateControl/BitrateLimit");
  wanted.gov_length = NumberArg(c, "MPEG4/GovLength");
  ApplyEncoderRequest(call.device, std::string(p.encoding) == "JPEG", wanted);
}

void GetAudioSources(Call& call) {
  if (!HasAudio(call)) return;
  pugi::xml_node s = Add(call.out, "trt:AudioSources");
  s.append_attribute("token") = "as0";
  Add(s, "tt:Channels", 1L);
}

void GetAudioSourceConfigurations(Call& call) {
  if (HasAudio(call)) AddAudioSourceConfiguration(Add(call.out, "trt:Configurations"));
}

void GetAudioEncoderConfigurations(Call& call) {
  if (HasAudio(call)) AddAudioEncoderConfiguration(Add(call.out, "trt:Configurations"));
}

void GetAudioEncoderConfiguration(Call& call) {
  const std::string token = Arg(call, "ConfigurationToken");
  if (token != "aenc0" || !HasAudio(call))
    throw FaultError(FaultKind::NoConfig, "no audio encoder configuration \"" + token + "\"");
  AddAudioEncoderConfiguration(Add(call.out, "trt:Configuration"));
}

void GetAudioEncoderConfigurationOptions(Call& call) {
  pugi::xml_node o = Add(Add(call.out, "trt:Options"), "tt:Options");
  Add(o, "tt:Encoding", "G711");
  Add(Add(o, "tt:BitrateList"), "tt:Items", 64L);
  Add(Add(o, "tt:SampleRateList"), "tt:Items", 8L);
}

void AddUri(pugi::xml_node node, const std::string& uri) {
  Add(node, "tt:Uri", uri);
  AddBool(node, "tt:InvalidAfterConnect", false);
  AddBool(node, "tt:InvalidAfterReboot", false);
  Add(node, "tt:Timeout", "PT0S");
}

void GetStreamUri(Call& call) {
  const ProfileRow& p = RequireProfile(call);
  const std::string protocol = Arg(call, "StreamSetup/Transport/Protocol");
  const std::string stream = Arg(call, "StreamSetup/Stream");
  if (stream == "RTP-Multicast")
    throw FaultError(FaultKind::InvalidArgVal, "multicast streams are not offered");
  if (!protocol.empty() && protocol != "UDP" && protocol != "TCP" && protocol != "RTSP" &&
      protocol != "HTTP")
    throw FaultError(FaultKind::InvalidArgVal, "no stream over \"" + protocol + "\"");
  AddUri(Add(call.out, "trt:MediaUri"), StreamUri(call, p.encoding));
}

void GetSnapshotUri(Call& call) {
  RequireProfile(call);
  AddUri(Add(call.out, "trt:MediaUri"), ServiceUrl(call, "snapshot.jpg"));
}

constexpr Operation kOperations[] = {
    {"trt", "GetServiceCapabilities", true, GetServiceCapabilities},
    {"trt", "GetProfiles", false, GetProfiles},
    {"trt", "GetProfile", false, GetProfile},
    {"trt", "GetVideoSources", false, GetVideoSources},
    {"trt", "GetVideoSourceConfigurations", false, GetVideoSourceConfigurations},
    {"trt", "GetVideoSourceConfiguration", false, GetVideoSourceConfiguration},
    {"trt", "GetVideoEncoderConfigurations", false, GetVideoEncoderConfigurations},
    {"trt", "GetVideoEncoderConfiguration", false, GetVideoEncoderConfiguration},
    {"trt", "GetCompatibleVideoEncoderConfigurations", false,
     GetCompatibleVideoEncoderConfigurations},
    {"trt", "GetVideoEncoderConfigurationOptions", false, GetVideoEncoderConfigurationOptions},
    {"trt", "SetVideoEncoderConfiguration", false, SetVideoEncoderConfiguration},
    {"trt", "GetAudioSources", false, GetAudioSources},
    {"trt", "GetAudioSourceConfigurations", false, GetAudioSourceConfigurations},
    {"trt", "GetAudioEncoderConfigurations", false, GetAudioEncoderConfigurations},
    {"trt", "GetAudioEncoderConfiguration", false, GetAudioEncoderConfiguration},
    {"trt", "GetAudioEncoderConfigurationOptions", false, GetAudioEncoderConfigurationOptions},
    {"trt", "GetStreamUri", false, GetStreamUri},
    {"trt", "GetSnapshotUri", false, GetSnapshotUri},
};

}  // namespace

std::span<const Operation> MediaOperations() { return kOperations; }

bool KnownProfile(const std::string& token) { return ProfileOf(token) != nullptr; }

}  // namespace kit::gateway::onvif
