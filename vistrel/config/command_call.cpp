#include "config/command_call.h"

#include <algorithm>
#include <cstring>

#include "config/command_line_client.h"

namespace vistrel::config {

bool run_command(CommandLineClient& client, const CommandRow& command, int row,
                 std::span<const CommandArg> args, CommandResult& result) {
  char text[kMaxCommandText + 1];
  // The objects check their arguments before they get here: a text that
  // cannot be composed is a fault of the caller, not of the server.
  if (!compose_command(command, row, args, text, sizeof text)) {
    client.ReportError(kErrorUnknownInternal);
    return false;
  }
  ReplyValue value;
  if (!client.RunCommand(command, text, &value)) return false;
  result.number = value.number;
  std::size_t length = std::min(value.text.size(), kMaxTextValue);
  std::memcpy(result.text, value.text.data(), length);
  result.text[length] = '\0';
  return true;
}

void apply_credentials(CommandLineClient& client, Credentials set, const char* address,
                       const char* user, const char* password, short timeout_ms) {
  if (set == Credentials::Rs485)
    client.SetRs485Credentials(address, user, password);
  else
    client.SetCredentials(address, user, password);
  client.SetTimeout(timeout_ms);
}

}  // namespace vistrel::config
