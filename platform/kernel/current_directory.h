#pragma once
#include <string>

namespace kernel {

// The process's current directory as an absolute path (no trailing
// separator except for "/"), or "" when it cannot be read.
std::string CurrentDirectory();

}  // namespace kernel
