#pragma once
// vsemu's commands on standard input while the server runs.
#include <string>

#include "emulator/emulator.h"

namespace emulator {

struct ConsoleReply {
  std::string output;  // for standard output, lines ending in "\n"
  std::string error;   // bad input: one line for standard error, without "\n"
  bool quit = false;
};

// Runs one line of standard input against the running server.
ConsoleReply RunConsoleLine(Server& server, const std::string& line);

std::string ConsoleHelp();  // the command list, as --help shows it

}  // namespace emulator
