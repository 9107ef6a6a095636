#pragma once
// vsemu's command line: every option maps onto emulator::Options.
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace emulator {

struct CommandLine {
  Options options;
  std::string log_path;  // JSON lines of every record; "-" = standard output
  bool quiet = false;
  bool help = false;
  bool version = false;
  bool mac_given = false;  // else the MAC follows the bind address
  std::string error;       // non-empty: the command line is wrong
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string HelpText();
// Switches a fault by its option name ("stall-stream"); false if unknown.
bool SetFaultByName(Faults& faults, const std::string& name, bool on);
std::string FaultNames();

// A decimal number from lo to hi, nothing else.
bool ParseNumber(const std::string& text, int lo, int hi, int& out);
inline constexpr int kMaxReplyDelayMs = 600000;

}  // namespace emulator
