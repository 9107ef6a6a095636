#pragma once
// What the process holds right now: resident memory, threads, open files.
#include <string>

namespace soak {

struct Census {
  long resident_kib = 0;
  int threads = 0;
  int fds = 0;
};

Census TakeCensus();
// The open descriptors with what they point at, one per line (for a report
// when the count did not come back).
std::string ListFds();

}  // namespace soak
