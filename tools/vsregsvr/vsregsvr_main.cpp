// vsregsvr: loads a control library and calls its registration entry point.
//
//   vsregsvr [-u] [-s] MODULE
//     -u  unregister (DllUnregisterServer) instead of registering
//     -s  silent: no message on success
//
// The registry stand-in is the file named by $VISTREL_REGISTRY, else
// $XDG_CONFIG_HOME/vistrel/registry, else ~/.config/vistrel/registry. The
// module is loaded by the path given, so name it with a directory part
// ("./libvistrel.so") to load a file from the current directory.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using EntryPoint = std::int32_t (*)();

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [-u] [-s] MODULE (see --help)\n", program);
  return 2;
}

constexpr const char* kHelp =
    "Usage: vsregsvr [-u] [-s] MODULE\n"
    "Registers a control library: loads MODULE and calls its DllRegisterServer,\n"
    "which writes its class and type library into the registry stand-in.\n"
    "\n"
    "  -u         unregister (DllUnregisterServer) instead\n"
    "  -s         silent: no message on success\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "The registry is the file $VISTREL_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/vistrel/registry, else ~/.config/vistrel/registry.\n"
    "Name MODULE with a directory part (./libvistrel.so) for a file here.\n"
    "Example: vsregsvr /usr/local/lib/libvistrel.so.1\n";

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vsregsvr %s\n", KIT_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "-u") == 0)
      unregister = true;
    else if (std::strcmp(argv[i], "-s") == 0)
      silent = true;
    else if (argv[i][0] == '-' || module)
      return Usage(argv[0]);
    else
      module = argv[i];
  }
  if (!module) return Usage(argv[0]);

  void* handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "vsregsvr: cannot load %s: %s\n", module, dlerror());
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = reinterpret_cast<EntryPoint>(dlsym(handle, entry));
  if (!call) {
    std::fprintf(stderr, "vsregsvr: %s has no entry point %s\n", module, entry);
    return 4;
  }
  // The module stays loaded until the process ends a moment later: unloading
  // it first gains nothing, and libraries it pulled in (X11, SDL, libav) do
  // not all expect to be unloaded.
  const std::int32_t hr = call();
  if (hr < 0) {
    std::fprintf(stderr, "vsregsvr: %s in %s failed: 0x%08X\n", entry, module,
                 static_cast<unsigned>(hr));
    return 1;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, module);
  return 0;
}
