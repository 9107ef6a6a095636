/*
 * Scans /proc/self/status line by line for the VmRSS entry and parses the number after its label.
 */
#include "resident_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kit::test {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace kit::test
