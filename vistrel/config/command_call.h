#pragma once
// One command of the catalogue run on the control's command-line client: the
// text composed from the row and the call's arguments, then one exchange.
#include <cstdint>
#include <span>

#include "core/catalogue.h"

namespace vistrel {
class CommandLineClient;
}

namespace vistrel::config {

using vistrel::CommandLineClient;

// What a successful command gives its caller.
struct CommandResult {
  std::int16_t number = 0;  // kinds E and N
  char text[128 + 1] = {};  // kind T, at most 128 characters
};

// Composes the command (table row `row`, arguments) and runs it as one
// exchange. False when the command failed; the client has reported the
// reason, or nothing for the failures that are silent by design.
bool run_command(CommandLineClient& client, const CommandRow& command, int row,
                 std::span<const CommandArg> args, CommandResult& result);

}  // namespace vistrel::config

namespace vistrel::config {

// Hands the refreshed credentials and time-out to the client: the device set,
// or the RS485 set for the RS485 commands.
void apply_credentials(CommandLineClient& client, Credentials set, const char* address,
                       const char* user, const char* password, short timeout_ms);

}  // namespace vistrel::config
