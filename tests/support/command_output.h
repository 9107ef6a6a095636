#pragma once
// A shell command run to its end, for tests that check what a program
// prints: its standard output (add "2>&1" to the command for standard error
// too) and its exit status.
#include <string>

namespace kit::test {

struct CommandOutput {
  int status = -1;  // the exit status; -1 when it could not run or a signal ended it
  std::string text;
};

CommandOutput RunCommand(const std::string& command);

}  // namespace kit::test
