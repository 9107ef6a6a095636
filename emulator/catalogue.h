#pragma once
// The device's command line: every command it understands, as a table of
// patterns over the settings store, and the one function that runs a line.
#include <string>
#include <string_view>

#include "emulator/device_state.h"

namespace emulator {

// What a command needs from the rest of the server.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  virtual int live_viewers() const = 0;
  virtual bool busy() const = 0;        // the busy_answers fault
  virtual void RequestKeyFrame() = 0;   // "utility snapiframe"
  virtual void Rs485PortChanged() = 0;  // "rs485 set port"
  // True (and said on standard error) for a port the bridge may not take.
  virtual bool RefuseBridgePort(int port) = 0;
};

struct CommandReply {
  std::string text;       // the reply, line ending included ("OK\r\r\n")
  std::string fail_line;  // this command's failure line
  bool silent = false;    // nothing is sent back
  bool close = false;     // the connection closes after the reply
};

inline constexpr std::string_view kReplyEnd = "\r\r\n";
inline constexpr std::string_view kModeLine = "SIMPLE MODE\r\n";

// Runs one command line (without its line ending).
CommandReply RunCommand(std::string_view line, DeviceState& state, CommandHost& host);
// The failure line a command answers with, without running it.
std::string FailureLineOf(std::string_view line);

// Why the command that sets the setting `key` would refuse `value` (outside
// its range, or not a number where one is needed). Empty when it accepts
// the value or no command sets the key.
std::string SettingValueRefusal(std::string_view key, const std::string& value);

}  // namespace emulator
