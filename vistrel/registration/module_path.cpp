#include "registration/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace vistrel::registration {

std::string module_path() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&module_path), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace vistrel::registration
