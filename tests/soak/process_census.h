#pragma once
// What the process holds right now: resident memory, threads, open files.
#include <string>

namespace soak {

struct Census {
  long resident_kib = 0;
  // The allocator's view: bytes handed out and still in use, and bytes it
  // holds from the system (in use plus free pages it keeps). Resident memory
  // that grows while the first stays flat is the allocator's, not a leak.
  long heap_in_use_kib = 0;
  long heap_held_kib = 0;
  int threads = 0;
  int fds = 0;
};

Census TakeCensus();
// The open descriptors with what they point at, one per line (for a report
// when the count did not come back).
std::string ListFds();
// Every thread's stack into `file`, by gdb when it is installed (for a
// report when the thread count did not come back); false without gdb.
bool DumpThreadStacks(const std::string& file);

}  // namespace soak
