/*
 * Builds the topics the gateway publishes and recognises the commands it receives. CommandFilters
 * and ParseCommand must change together: the filters decide what the broker delivers, and the
 * parser what is accepted of it. The builders join their arguments unchecked, so callers must pass
 * valid levels.
 */
#include "mqtt/topics.h"

#include <utility>

namespace kit::gateway::mqtt {
namespace {

// Empty levels are kept, so "a//b" gives "a", "", "b". The views point into `topic` and must not
// outlive it.
std::vector<std::string_view> Split(std::string_view topic) {
  std::vector<std::string_view> levels;
  for (size_t start = 0;;) {
    const size_t slash = topic.find('/', start);
    levels.push_back(topic.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return levels;
    start = slash + 1;
  }
}

}  // namespace

bool IsTopicLevel(std::string_view level) {
  // The explicit length 4 is needed to include the NUL, which would otherwise end the literal
  // after '#'.
  return !level.empty() && level.size() <= 256 &&
         level.find_first_of(std::string_view("/+#\0", 4)) == std::string_view::npos;
}

Topics::Topics(std::string prefix, std::string gateway_id)
    : prefix_(std::move(prefix)), gateway_id_(std::move(gateway_id)) {}

std::string Topics::GatewayStatus() const {
  return prefix_ + "/gateway/" + gateway_id_ + "/status";
}
std::string Topics::GatewayCameras() const {
  return prefix_ + "/gateway/" + gateway_id_ + "/cameras";
}

std::string Topics::Camera(std::string_view camera, std::string_view leaf) const {
  std::string topic = prefix_;
  topic.append("/").append(camera).append("/").append(leaf);
  return topic;
}

std::string Topics::Gpio(std::string_view camera, int input) const {
  return Camera(camera, "gpio/" + std::to_string(input));
}

// The published value lacks the trailing /set, so it does not match the command filter and come
// back as a command.
std::string Topics::Setting(std::string_view camera, std::string_view member) const {
  return Camera(camera, std::string("settings/").append(member));
}

std::vector<std::string> Topics::CommandFilters() const {
  return {prefix_ + "/+/ptz/set", prefix_ + "/+/rs485/send", prefix_ + "/+/settings/+/set"};
}

std::optional<CommandTopic> Topics::ParseCommand(std::string_view topic) const {
  // The length test comes first so that indexing the separator stays in range. With prefix
  // "vistrel", "vistrel/cam1/ptz/set" has '/' at index 7 and leaves "cam1/ptz/set";
  // "vistrelx/cam1/ptz/set" is refused there.
  if (topic.size() <= prefix_.size() + 1 || topic.substr(0, prefix_.size()) != prefix_ ||
      topic[prefix_.size()] != '/')
    return std::nullopt;
  const auto levels = Split(topic.substr(prefix_.size() + 1));
  // "gateway" holds the place of a camera name in the gateway's own topics, and the + in the
  // filters matches it too, so it is refused here.
  if (levels.size() < 3 || !IsTopicLevel(levels[0]) || levels[0] == "gateway") return std::nullopt;
  const std::string camera(levels[0]);
  if (levels.size() == 3 && levels[1] == "ptz" && levels[2] == "set")
    return CommandTopic{CommandKind::ptz, camera, {}};
  if (levels.size() == 3 && levels[1] == "rs485" && levels[2] == "send")
    return CommandTopic{CommandKind::rs485, camera, {}};
  if (levels.size() == 4 && levels[1] == "settings" && levels[3] == "set" &&
      IsTopicLevel(levels[2]))
    return CommandTopic{CommandKind::setting, camera, std::string(levels[2])};
  return std::nullopt;
}

}  // namespace kit::gateway::mqtt
