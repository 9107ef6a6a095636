#include "h264/h264_settings.h"

#include "core/config_reader.h"

namespace kit::gateway::h264 {

H264EncoderSettings H264Settings::For(const std::string& camera) const {
  H264EncoderSettings settings = defaults;
  if (auto it = camera_kbit.find(camera); it != camera_kbit.end()) settings.kbit = it->second;
  return settings;
}

H264Settings ReadH264Settings(const Config& config) {
  H264Settings settings;
  const YAML::Node& root = config.root;
  const YAML::Node node = root.IsMap() ? root["h264"] : YAML::Node();
  if (node.IsDefined() && !node.IsNull()) {
    RequireMap(node, "h264");
    CheckKeys(node, {"preset", "profile", "kbit", "hardware", "device", "linger_seconds"}, "h264");
    H264EncoderSettings& d = settings.defaults;
    d.preset = ReadChoice(node, "preset", d.preset,
                          {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"});
    d.profile = ReadChoice(node, "profile", d.profile, {"baseline", "main"});
    d.kbit = static_cast<int>(ReadInteger(node, "kbit", 0, 0, 50000));
    const std::string hardware =
        ReadChoice(node, "hardware", "auto", {"auto", "software", "vaapi"});
    d.hardware = hardware == "software" ? H264Hardware::Software
                 : hardware == "vaapi"  ? H264Hardware::Vaapi
                                        : H264Hardware::Auto;
    d.device = ReadString(node, "device", d.device);
    settings.linger = std::chrono::seconds(ReadInteger(node, "linger_seconds", 5, 0, 3600));
  }
  for (const auto& camera : config.cameras) {
    if (!camera.node.IsMap() || !camera.node["h264_kbit"].IsDefined()) continue;
    settings.camera_kbit[camera.name] =
        static_cast<int>(ReadInteger(camera.node, "h264_kbit", 0, 64, 50000));
  }
  return settings;
}

}  // namespace kit::gateway::h264
