// The media service (ver10): profiles on the camera's one video source,
// H.264 (vsgate's encoder, where this build has it), MPEG4 as the camera
// sends it (vsgate's RTSP, passed through) and JPEG (the snapshot, and an
// MJPEG stream of key frames); the G.711 sound as the RTSP server sends it. The MPEG4 encoder's resolution, frame rate, bit rate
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

// Ties a profile to its one video encoder configuration. The encoding string also decides the
// branches below and names the codec's element in the options.
struct ProfileRow {
  const char* token;
  const char* name;
  const char* encoder;   // its video encoder configuration's token
  const char* encoding;  // tt:VideoEncoding
  bool needs_h264;       // offered only where vsgate encodes H.264
};
// The first profile is the one most clients take.
constexpr ProfileRow kAllProfiles[] = {
    {"h264", "H264", "venc_h264", "H264", true},
    {"mpeg4", "MPEG4", "venc_mpeg4", "MPEG4", false},
    {"jpeg", "JPEG", "venc_jpeg", "JPEG", false},
};

// The H.264 row appears only while the h264 setting is on. The token lookups go through this list,
// so with the setting off its profile and encoder tokens are unknown as well. The other two rows
// are unconditional, so the list is never empty. The pointers lead into the static table and
// outlive the vector.
std::vector<const ProfileRow*> Profiles(const DeviceContext& device) {
  std::vector<const ProfileRow*> rows;
  for (const auto& p : kAllProfiles)
    if (!p.needs_h264 || device.settings->h264) rows.push_back(&p);
  return rows;
}

const ProfileRow* ProfileOf(const DeviceContext& device, const std::string& token) {
  for (const ProfileRow* p : Profiles(device))
    if (token == p->token) return p;
  return nullptr;
}

// Compares the text; a plain == on the two const char* would compare addresses.
bool Is(const ProfileRow& p, const char* encoding) { return std::string(p.encoding) == encoding; }

// Throws before the handler has added anything to the answer. The reference points into
// kAllProfiles, not into the temporary list, and so stays valid.
const ProfileRow& RequireProfile(const Call& call) {
  const std::string token = Arg(call, "ProfileToken");
  const ProfileRow* p = ProfileOf(call.device, token);
  if (!p) throw FaultError(FaultKind::NoProfile, "no profile \"" + token + "\"");
  return *p;
}

// Searches by the encoder's token, "venc_jpeg" for example, where ProfileOf takes the profile's,
// "jpeg".
const ProfileRow* ProfileOfEncoder(const DeviceContext& device, const std::string& token) {
  for (const ProfileRow* p : Profiles(device))
    if (token == p->encoder) return p;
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

// Multicast is not offered, so the element carries a null address, port 0 and no automatic start.
// GetStreamUri refuses multicast to match.
void AddMulticast(pugi::xml_node parent) {
  pugi::xml_node m = Add(parent, "tt:Multicast");
  pugi::xml_node a = Add(m, "tt:Address");
  Add(a, "tt:Type", "IPv4");
  Add(a, "tt:IPv4Address", "0.0.0.0");
  Add(m, "tt:Port", 0L);
  Add(m, "tt:TTL", 0L);
  AddBool(m, "tt:AutoStart", false);
}

// All profiles share this one configuration, token "vsc0". The state passed in has to be the
// camera's, since the bounds cover its whole picture from the corner 0,0.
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

// What an encoder is now: the camera's own for MPEG4, vsgate's fixed
// encodings derived from it for H264 and JPEG.
EncoderState StateOf(const DeviceContext& device, const ProfileRow& p, const EncoderState& e) {
  if (Is(p, "JPEG")) return FixedJpeg(e);
  if (Is(p, "H264")) return FixedH264(device, e);
  return e;
}

void AddVideoEncoderConfiguration(const DeviceContext& device, pugi::xml_node node,
                                  const ProfileRow& p, const EncoderState& camera) {
  // Converts the camera's state here, so callers pass it unconverted. Converting twice would go
  // wrong for JPEG: 30 pictures with a key frame every 15 give 2, and a second pass would make
  // that 1.
  const EncoderState e = StateOf(device, p, camera);
  node.append_attribute("token") = p.encoder;
  Add(node, "tt:Name", p.name);
  Add(node, "tt:UseCount", 1L);
  Add(node, "tt:Encoding", p.encoding);
  AddResolution(node, "tt:Resolution", e.width, e.height);
  Add(node, "tt:Quality", static_cast<long>(e.quality));
  pugi::xml_node rc = Add(node, "tt:RateControl");
  Add(rc, "tt:FrameRateLimit", static_cast<long>(e.frame_rate));
  Add(rc, "tt:EncodingInterval", 1L);
  Add(rc, "tt:BitrateLimit", static_cast<long>(e.kbit));
  // The codec block goes between the rate control and the multicast part, as the ONVIF schema
  // orders them. JPEG has no key-frame distance or codec profile and gets no block.
  if (Is(p, "MPEG4")) {
    pugi::xml_node m = Add(node, "tt:MPEG4");
    Add(m, "tt:GovLength", static_cast<long>(e.gov_length));
    Add(m, "tt:Mpeg4Profile", "SP");
  } else if (Is(p, "H264")) {
    pugi::xml_node m = Add(node, "tt:H264");
    Add(m, "tt:GovLength", static_cast<long>(e.gov_length));
    Add(m, "tt:H264Profile", "Baseline");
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
  // G.711 has fixed rates: 8000 samples a second of 8 bits each are 64 kbit/s. ONVIF counts the
  // sample rate in kHz, hence the 8 below.
  Add(node, "tt:Bitrate", 64L);
  Add(node, "tt:SampleRate", 8L);
  AddMulticast(node);
  Add(node, "tt:SessionTimeout", "PT60S");
}

// A camera the hub has no configuration for counts as one without sound.
bool HasAudio(const Call& call) {
  const auto config = call.device.hub.ConfigOf(call.device.camera.name);
  return config && config->audio;
}

// Writes a whole profile from the camera's state, which the caller reads once and passes in. The
// "fixed" attribute tells clients that the profile cannot be deleted.
void AddProfile(Call& call, pugi::xml_node node, const ProfileRow& p, const EncoderState& e) {
  node.append_attribute("token") = p.token;
  node.append_attribute("fixed") = "true";
  Add(node, "tt:Name", p.name);
  AddVideoSourceConfiguration(Add(node, "tt:VideoSourceConfiguration"), e);
  // The sound travels with the RTSP streams, and the JPEG profile plays over HTTP, so it lists no
  // audio even when the camera has some.
  const bool audio = !Is(p, "JPEG") && HasAudio(call);
  // The schema puts both source configurations before both encoder configurations, which is why
  // the audio parts are added in two separate steps.
  if (audio) AddAudioSourceConfiguration(Add(node, "tt:AudioSourceConfiguration"));
  AddVideoEncoderConfiguration(call.device, Add(node, "tt:VideoEncoderConfiguration"), p, e);
  if (audio) AddAudioEncoderConfiguration(Add(node, "tt:AudioEncoderConfiguration"));
  AddPtzConfiguration(call, Add(node, "tt:PTZConfiguration"));
}

void GetServiceCapabilities(Call& call) { AddCapabilitiesOf(call.out, "trt"); }

void GetProfiles(Call& call) {
  // One reading serves all the profiles, so their values agree with each other even if the stream
  // changes meanwhile.
  const EncoderState e = ReadEncoderState(call.device);
  for (const ProfileRow* p : Profiles(call.device))
    AddProfile(call, Add(call.out, "trt:Profiles"), *p, e);
}

void GetProfile(Call& call) {
  const ProfileRow& p = RequireProfile(call);
  AddProfile(call, Add(call.out, "trt:Profile"), p, ReadEncoderState(call.device));
}

// Reports the picture the camera sends at present, so the size changes with the resolution mode.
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
  for (const ProfileRow* p : Profiles(call.device))
    AddVideoEncoderConfiguration(call.device, Add(call.out, "trt:Configurations"), *p, e);
}

// The encoder counterpart of RequireProfile. The caller passes the token because a Set carries it
// as an attribute, while the Get requests have it in an element of their own.
const ProfileRow& RequireEncoder(const Call& call, const std::string& token) {
  const ProfileRow* p = ProfileOfEncoder(call.device, token);
  if (!p) throw FaultError(FaultKind::NoConfig, "no video encoder configuration \"" + token + "\"");
  return *p;
}

void GetVideoEncoderConfiguration(Call& call) {
  const ProfileRow& p = RequireEncoder(call, Arg(call, "ConfigurationToken"));
  AddVideoEncoderConfiguration(call.device, Add(call.out, "trt:Configuration"), p,
                               ReadEncoderState(call.device));
}

// Each profile is bound to its own encoder, so the answer is that one configuration and not a list
// to choose from.
void GetCompatibleVideoEncoderConfigurations(Call& call) {
  const ProfileRow& p = RequireProfile(call);
  AddVideoEncoderConfiguration(call.device, Add(call.out, "trt:Configurations"), p,
                               ReadEncoderState(call.device));
}

void AddEncoderOptions(const DeviceContext& device, pugi::xml_node parent, const ProfileRow& p,
                       const EncoderState& camera, const EncoderOptions& o, bool with_bitrate) {
  const EncoderState e = StateOf(device, p, camera);
  // The encoding names the element: "MPEG4" becomes tt:MPEG4.
  const std::string element = std::string("tt:") + p.encoding;
  pugi::xml_node node = Add(parent, element.c_str());
  if (!Is(p, "MPEG4")) {
    // vsgate's own encodings follow the camera: one fixed value each.
    AddResolution(node, "tt:ResolutionsAvailable", e.width, e.height);
    // The minimum and maximum are the same measured value, since the distance between key frames
    // cannot be set.
    if (Is(p, "H264")) AddRange(node, "tt:GovLengthRange", e.gov_length, e.gov_length);
    AddRange(node, "tt:FrameRateRange", e.frame_rate, e.frame_rate);
    AddRange(node, "tt:EncodingIntervalRange", 1, 1);
    if (Is(p, "H264")) Add(node, "tt:H264ProfilesSupported", "Baseline");
  } else {
    // The MPEG4 encoder is the camera's own, so it gets the real choices from ReadEncoderOptions.
    // Its key-frame distance is still a single measured value.
    for (const auto& [w, h] : o.resolutions) AddResolution(node, "tt:ResolutionsAvailable", w, h);
    AddRange(node, "tt:GovLengthRange", e.gov_length, e.gov_length);
    AddRange(node, "tt:FrameRateRange", o.frame_rate.first, o.frame_rate.second);
    AddRange(node, "tt:EncodingIntervalRange", 1, 1);
    Add(node, "tt:Mpeg4ProfilesSupported", "SP");
  }
  // The bit rate range belongs to the extended form of the options, so the caller asks for it only
  // below tt:Extension. MPEG4 offers the range of the device's rates, the others their one fixed
  // rate.
  if (with_bitrate) {
    const bool own = Is(p, "MPEG4");
    AddRange(node, "tt:BitrateRange", own ? o.kbit.first : e.kbit, own ? o.kbit.second : e.kbit);
  }
}

// A configuration token takes precedence over a profile token, which is then not looked at; with
// neither, all offered encoders are listed. An unknown token faults before the camera's state is
// read.
void GetVideoEncoderConfigurationOptions(Call& call) {
  const std::string config = Arg(call, "ConfigurationToken");
  const std::string profile = Arg(call, "ProfileToken");
  std::vector<const ProfileRow*> rows;
  if (!config.empty()) {
    rows.push_back(&RequireEncoder(call, config));
  } else if (!profile.empty()) {
    rows.push_back(&RequireProfile(call));
  } else {
    rows = Profiles(call.device);
  }
  const EncoderState e = ReadEncoderState(call.device);
  const EncoderOptions o = ReadEncoderOptions(call.device);
  pugi::xml_node options = Add(call.out, "trt:Options");
  // One quality range for all the listed encoders: the MPEG4's when it is
  // among them, else the one fixed value.
  const bool any_mpeg4 =
      std::any_of(rows.begin(), rows.end(), [](const ProfileRow* r) { return Is(*r, "MPEG4"); });
  // The list has at least one row on every path above, so front() is valid. The value is used only
  // without MPEG4 in the list, and then a single encoder was asked for: the JPEG one gives 85..85.
  const int fixed = StateOf(call.device, *rows.front(), e).quality;
  AddRange(options, "tt:QualityRange", any_mpeg4 ? o.quality.first : fixed,
           any_mpeg4 ? o.quality.second : fixed);
  // The same encoders are written twice, first in the basic form and then below the extension with
  // their bit rates.
  for (const ProfileRow* r : rows) AddEncoderOptions(call.device, options, *r, e, o, false);
  pugi::xml_node ext = Add(options, "tt:Extension");
  for (const ProfileRow* r : rows) AddEncoderOptions(call.device, ext, *r, e, o, true);
}

// A number of the request, or nullopt when absent; InvalidArgVal when it is no number.
std::optional<double> NumberArg(const pugi::xml_node& parent, const char* path) {
  // Walks the path one element at a time: "RateControl/FrameRateLimit" goes to RateControl first,
  // then to FrameRateLimit inside it. A missing step leaves the node empty and ends the loop.
  std::string_view rest(path);
  pugi::xml_node node = parent;
  while (!rest.empty() && node) {
    const size_t slash = rest.find('/');
    // Without a slash left, the length is npos and substr takes all of the rest, the last name.
    node = Child(node, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  // Absence is no error, as the Set then leaves that value alone. An element that is present but
  // empty does fail, below.
  if (!node) return std::nullopt;
  const std::string text = node.child_value();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An empty text would otherwise pass as 0, and "30fps" is caught by the character strtod stopped
  // at. strtod also accepts "inf" and "nan", which could not be rounded to a setting later.
  if (text.empty() || *end != '\0' || !std::isfinite(value))
    throw FaultError(FaultKind::InvalidArgVal,
                     std::string(path) + " is not a number: \"" + text + "\"");
  return value;
}

// Finds the encoder, then collects the request's numbers, and only after that checks them against
// the encoder. A malformed number in the last field therefore faults before the camera is written
// to.
void SetVideoEncoderConfiguration(Call& call) {
  const pugi::xml_node c = Child(call.in, "Configuration");
  if (!c)
    throw FaultError(FaultKind::InvalidArgs, "SetVideoEncoderConfiguration needs a Configuration");
  const ProfileRow& p = RequireEncoder(call, Attribute(c, "token").value());
  const std::string encoding = ChildText(c, "Encoding");
  // The encoding may be left out, but a given one has to match, since an encoder here cannot
  // change its codec.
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
  // Has to be a number if present, but is not compared with the measured distance.
  wanted.gov_length = NumberArg(c, "MPEG4/GovLength");
  // Only the MPEG4 encoder leads to writes on the camera. The others accept a Set that repeats
  // their present values, so a client may send back an unchanged configuration.
  if (Is(p, "MPEG4")) {
    ApplyEncoderRequest(call.device, wanted);
  } else {
    RequireFixed(StateOf(call.device, p, ReadEncoderState(call.device)), wanted);
  }
}

void GetAudioSources(Call& call) {
  // Without sound the answer stays empty instead of being a fault; the two configuration lists
  // below do the same.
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
  // Asking for one configuration by token is different from listing: without sound "aenc0" does
  // not exist, so it faults like an unknown token.
  if (token != "aenc0" || !HasAudio(call))
    throw FaultError(FaultKind::NoConfig, "no audio encoder configuration \"" + token + "\"");
  AddAudioEncoderConfiguration(Add(call.out, "trt:Configuration"));
}

// The one format is constant, so neither the tokens of the request nor the camera are consulted.
void GetAudioEncoderConfigurationOptions(Call& call) {
  pugi::xml_node o = Add(Add(call.out, "trt:Options"), "tt:Options");
  Add(o, "tt:Encoding", "G711");
  Add(Add(o, "tt:BitrateList"), "tt:Items", 64L);
  Add(Add(o, "tt:SampleRateList"), "tt:Items", 8L);
}

// Both flags false and a timeout of PT0S tell the client that the address does not expire and may
// be kept.
void AddUri(pugi::xml_node node, const std::string& uri) {
  Add(node, "tt:Uri", uri);
  AddBool(node, "tt:InvalidAfterConnect", false);
  AddBool(node, "tt:InvalidAfterReboot", false);
  Add(node, "tt:Timeout", "PT0S");
}

void GetStreamUri(Call& call) {
  // The profile is checked first, so an unknown token gives NoProfile whatever the transport says.
  const ProfileRow& p = RequireProfile(call);
  const std::string protocol = Arg(call, "StreamSetup/Transport/Protocol");
  const std::string stream = Arg(call, "StreamSetup/Stream");
  if (stream == "RTP-Multicast")
    throw FaultError(FaultKind::InvalidArgVal, "multicast streams are not offered");
  // The transport is only checked and does not shape the address: the profile's encoding alone
  // decides between the RTSP paths and the HTTP stream. An empty protocol is accepted.
  if (!protocol.empty() && protocol != "UDP" && protocol != "TCP" && protocol != "RTSP" &&
      protocol != "HTTP")
    throw FaultError(FaultKind::InvalidArgVal, "no stream over \"" + protocol + "\"");
  AddUri(Add(call.out, "trt:MediaUri"), StreamUri(call, p.encoding));
}

void GetSnapshotUri(Call& call) {
  // Called for its fault alone. The snapshot address is the same for all profiles.
  RequireProfile(call);
  AddUri(Add(call.out, "trt:MediaUri"), ServiceUrl(call, "snapshot.jpg"));
}

// Connects request names to their handlers; a new handler can be reached through MediaOperations
// only once it has a row here.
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

// The span refers to a static table, so it can be kept for the life of the program.
std::span<const Operation> MediaOperations() { return kOperations; }

// Lets other services check a profile token against the same list, so "h264" is known only while
// that encoder is on.
bool KnownProfile(const DeviceContext& device, const std::string& token) {
  return ProfileOf(device, token) != nullptr;
}

}  // namespace kit::gateway::onvif
