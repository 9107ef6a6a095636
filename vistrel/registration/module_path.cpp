#include "registration/module_path.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace vistrel::registration {

// The path the module was loaded by, made absolute but not resolved, so a
// registration names "libvistrel.so" rather than the versioned file the
// link points at today. The program itself may have been started by a
// path relative to another directory: /proc then knows it.
std::string module_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&module_path), &info) && info.dli_fname && *info.dli_fname) {
    const fs::path loaded = fs::absolute(info.dli_fname, ec).lexically_normal();
    if (!ec && fs::exists(loaded, ec)) return loaded.string();
  }
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : program.string();
}

}  // namespace vistrel::registration
