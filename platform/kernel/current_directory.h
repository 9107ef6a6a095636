#pragma once
#include <string>

namespace kit::platform {

// The process's current directory as an absolute path (no trailing
// separator except for "/"), or "" when it cannot be read.
std::string CurrentDirectory();

}  // namespace kit::platform
