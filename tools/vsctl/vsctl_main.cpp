/*
 * Looks for --trace first, because the output object needs it when built, then leaves the work to
 * Run.
 */
#include <cstring>
#include <iostream>

#include "common/result_output.h"
#include "vsctl/vsctl_commands.h"

int main(int argc, char** argv) {
  bool trace = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--trace") == 0) trace = true;
  kit::tools::ResultOutput results(trace);
  return kit::tools::vsctl::Run(argc, argv, results.out(), std::cerr);
}
