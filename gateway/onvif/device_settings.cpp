#include "onvif/device_settings.h"

namespace kit::gateway::onvif {
namespace {

// "Base.Brightness" -> the property's entry in the described type library.
const nlohmann::json* Property(const nlohmann::json& described, const std::string& path) {
  const size_t dot = path.find('.');
  if (dot == std::string::npos || !described.contains("objects")) return nullptr;
  const std::string object = path.substr(0, dot);
  const std::string name = path.substr(dot + 1);
  for (const auto& o : described["objects"]) {
    if (o.value("name", "") != object) continue;
    for (const auto& p : o["properties"])
      if (p.value("name", "") == name) return &p;
  }
  return nullptr;
}

}  // namespace

DeviceSettings::DeviceSettings(CameraHub& hub, std::chrono::milliseconds keep)
    : hub_(hub), keep_(keep) {}

std::optional<nlohmann::json> DeviceSettings::Read(const std::string& camera,
                                                   const std::string& path) {
  const auto key = std::make_pair(camera, path);
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(key);
    if (it != kept_.end() && now - it->second.first < keep_) return it->second.second;
  }
  const CommandResult r = hub_.GetSetting(camera, path);
  if (!r.ok()) return std::nullopt;
  std::lock_guard lock(mutex_);
  kept_[key] = {now, r.value};
  return r.value;
}

long DeviceSettings::Number(const std::string& camera, const std::string& path, long fallback) {
  const auto value = Read(camera, path);
  if (!value) return fallback;
  if (value->is_number_integer()) return value->get<long>();
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_string()) return Constant(path, value->get<std::string>()).value_or(fallback);
  return fallback;
}

CommandResult DeviceSettings::Write(const std::string& camera, const std::string& path,
                                    const nlohmann::json& value) {
  {
    std::lock_guard lock(mutex_);
    kept_.erase({camera, path});
  }
  return hub_.SetSetting(camera, path, value);
}

std::optional<std::pair<long, long>> DeviceSettings::Range(const std::string& path) const {
  std::lock_guard lock(describe_mutex_);
  if (described_.is_null() || described_["objects"].empty()) described_ = hub_.DescribeSettings();
  const nlohmann::json* p = Property(described_, path);
  if (!p || !p->contains("range")) return std::nullopt;
  return std::make_pair((*p)["range"].value("min", 0L), (*p)["range"].value("max", 0L));
}

std::optional<long> DeviceSettings::Constant(const std::string& path,
                                             const std::string& name) const {
  std::lock_guard lock(describe_mutex_);
  if (described_.is_null() || described_["objects"].empty()) described_ = hub_.DescribeSettings();
  const nlohmann::json* p = Property(described_, path);
  if (!p || !p->contains("type")) return std::nullopt;
  for (const auto& c : (*p)["type"].value("choices", nlohmann::json::array()))
    if (c.value("name", "") == name) return c.value("value", 0L);
  return std::nullopt;
}

}  // namespace kit::gateway::onvif
