#pragma once
// The topic scheme of the MQTT bridge, in one place. Every topic the bridge
// publishes or listens to is built or parsed here.
//
//   PREFIX/gateway/ID/status       "online" / "offline" (retained; the will)
//   PREFIX/gateway/ID/cameras      JSON list of the cameras ID owns (retained)
//   PREFIX/CAMERA/owner            the owning gateway's ID (retained)
//   PREFIX/CAMERA/availability     "online" / "offline" (retained)
//   PREFIX/CAMERA/event            one JSON object per event-channel line
//   PREFIX/CAMERA/motion           "ON" / "OFF" (retained)
//   PREFIX/CAMERA/gpio/N           "ON" / "OFF" (retained)
//   PREFIX/CAMERA/snapshot         JPEG of the key frame after motion (retained)
//   PREFIX/CAMERA/fps              frames per second over the last seconds (retained)
//   PREFIX/CAMERA/error            JSON {"time","command","code","message"}
//   PREFIX/CAMERA/rs485/received   the answer of rs485/send, lower-case hex
//   PREFIX/CAMERA/settings/O.P     the value after settings/O.P/set (retained)
// Commands (subscribed): PREFIX/+/ptz/set, PREFIX/+/rs485/send,
// PREFIX/+/settings/+/set.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::gateway::mqtt {

enum class CommandKind { ptz, rs485, setting };

struct CommandTopic {
  CommandKind kind;
  std::string camera;
  std::string setting;  // "Object.Property" of a setting command
};

class Topics {
 public:
  Topics(std::string prefix, std::string gateway_id);

  const std::string& prefix() const { return prefix_; }
  const std::string& gateway_id() const { return gateway_id_; }

  std::string GatewayStatus() const;
  std::string GatewayCameras() const;
  std::string Camera(std::string_view camera, std::string_view leaf) const;  // PREFIX/CAMERA/leaf
  std::string Gpio(std::string_view camera, int input) const;
  std::string Setting(std::string_view camera, std::string_view member) const;

  // The subscriptions that bring this gateway its commands.
  std::vector<std::string> CommandFilters() const;
  // A received topic as a command, or nullopt when it is none of ours.
  std::optional<CommandTopic> ParseCommand(std::string_view topic) const;

 private:
  std::string prefix_;
  std::string gateway_id_;
};

// True when `level` can be one level of a topic name: not empty, no '/',
// no wildcard, no NUL, at most 256 bytes.
bool IsTopicLevel(std::string_view level);

}  // namespace kit::gateway::mqtt
