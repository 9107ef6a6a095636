/*
 * Describes the H.264 settings as tables of rows and reads a configuration through them. The same
 * tables serve H264SettingSections, which hands them out, and ReadH264Settings, which fills the
 * defaults and the per-camera bit rates. For later joins the two into the settings of one camera's
 * encoder.
 */
#include "h264/h264_settings.h"

#include "core/config_reader.h"
#include "core/setting_rows.h"

namespace kit::gateway::h264 {

H264EncoderSettings H264Settings::For(const std::string& camera) const {
  // Just the bit rate can differ by camera. With defaults.kbit 0 and camera_kbit {door: 1500},
  // For("door") gives 1500 and a camera not in the map gives 0.
  H264EncoderSettings settings = defaults;
  if (auto it = camera_kbit.find(camera); it != camera_kbit.end()) settings.kbit = it->second;
  return settings;
}

namespace {

using enum SettingType;
constexpr SettingRow kH264Rows[] = {
    {.key = "preset",
     .type = Choice,
     .fallback = "ultrafast",
     .choices = "ultrafast|superfast|veryfast|faster|fast|medium",
     .help = "libx264's"},
    {.key = "profile",
     .type = Choice,
     .fallback = "baseline",
     .choices = "baseline|main",
     .help = "constrained baseline, or main"},
    {.key = "kbit",
     .type = Integer,
     .fallback = "0",
     .lo = 0,
     .hi = 50000,
     .help = "every camera's bit rate; 0: by picture size (2000 at 704x576)"},
    {.key = "hardware",
     .type = Choice,
     .fallback = "auto",
     .choices = "auto|software|vaapi",
     .help = "auto: VA-API where the device opens, else software"},
    {.key = "device", .fallback = "/dev/dri/renderD128", .help = "the VA-API device"},
    {.key = "linger_seconds",
     .type = Integer,
     .fallback = "5",
     .lo = 0,
     .hi = 3600,
     .help = "an encoder runs this long after its last viewer"},
};
// The row has no fallback, since a missing key means the section's bit rate applies. Its range
// starts at 64, so the section's 0 (by picture size) is outside it.
constexpr SettingRow kH264CameraRows[] = {
    {.key = "h264_kbit",
     .type = Integer,
     .lo = 64,
     .hi = 50000,
     .help = "this camera's H.264 bit rate"},
};
constexpr SettingSection kH264Section{"h264", kH264Rows};
constexpr SettingSection kH264CameraSection{"cameras", kH264CameraRows};

}  // namespace

std::vector<const SettingSection*> H264SettingSections() {
  return {&kH264Section, &kH264CameraSection};
}

H264Settings ReadH264Settings(const Config& config) {
  H264Settings settings;
  ConfigMistakes mistakes;
  const YAML::Node& root = config.root;
  // A root that is not a map, as with an empty file, has no section to look up, so the reader gets
  // an empty node.
  SectionReader r(root.IsMap() ? root["h264"] : YAML::Node(), kH264Section, mistakes);
  H264EncoderSettings& d = settings.defaults;
  d.preset = r.Choice("preset");
  d.profile = r.Choice("profile");
  d.kbit = static_cast<int>(r.Integer("kbit"));
  const std::string hardware = r.Choice("hardware");
  // Of the three choices in the row two are matched by name, and what remains is auto.
  d.hardware = hardware == "software" ? H264Hardware::Software
               : hardware == "vaapi"  ? H264Hardware::Vaapi
                                      : H264Hardware::Auto;
  d.device = r.Text("device");
  // The row counts seconds and linger holds milliseconds; the conversion is implicit, 5 becoming
  // 5000.
  settings.linger = std::chrono::seconds(r.Integer("linger_seconds"));
  for (const auto& camera : config.cameras) {
    SectionReader c(camera.node, kH264CameraSection, mistakes, "a camera", true);
    if (c.Has("h264_kbit"))
      settings.camera_kbit[camera.name] = static_cast<int>(c.Integer("h264_kbit"));
  }
  // Both kinds of reader add to the same list, so it is checked once, after the section and the
  // cameras, and one error can report them together.
  mistakes.ThrowIfAny();
  return settings;
}

}  // namespace kit::gateway::h264
