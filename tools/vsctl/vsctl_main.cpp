#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/result_output.h"
#include "vsctl/vsctl_commands.h"

int main(int argc, char** argv) {
  // vsctl plays no sound: keep the control's audio player off the sound card.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  bool trace = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--trace") == 0) trace = true;
  kit::tools::ResultOutput results(trace);
  return kit::tools::vsctl::Run(argc, argv, results.out(), std::cerr);
}
