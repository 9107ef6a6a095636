/*
 * Runs a command through popen, drains its standard output until end of file, and only then has
 * pclose reap it and give the status.
 */
#include "command_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace kit::test {

CommandOutput RunCommand(const std::string& command) {
  CommandOutput result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

}  // namespace kit::test
