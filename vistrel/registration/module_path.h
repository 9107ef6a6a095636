#pragma once
// The full file name of the module this code is linked into: libvistrel.so
// for hosts, the program itself when the objects are linked statically.
#include <string>

namespace vistrel::registration {

std::string module_path();

}  // namespace vistrel::registration
