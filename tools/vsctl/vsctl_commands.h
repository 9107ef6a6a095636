#pragma once
// The commands of vsctl, as a library so that tests run them in-process.
#include <iosfwd>
#include <string>
#include <vector>

namespace kit::tools::vsctl {

// Runs vsctl with `argv` (argv[0] is the program name); writes results to
// `out` and messages to `err`. Returns the exit status: 0 success, 1 the
// operation failed, 2 the command line was wrong.
int Run(int argc, char** argv, std::ostream& out, std::ostream& err);

// The --help page.
std::string Help();

}  // namespace kit::tools::vsctl
