#include "config/command_call.h"

namespace vistrel::config {

// Until the exchange runner is in place no command reaches the server.
bool run_command(CommandLineClient&, const CommandRow&, int, std::span<const CommandArg>,
                 CommandResult&) {
  return false;
}

void apply_credentials(CommandLineClient&, Credentials, const char*, const char*, const char*,
                       short) {}

}  // namespace vistrel::config
