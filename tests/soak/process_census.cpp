/*
 * Measures the calling process through Linux's /proc and, with glibc 2.33 or newer, the
 * allocator's own statistics. TakeCensus gathers the numbers to compare between two moments;
 * ListFds and DumpThreadStacks give the detail behind a difference. Figures that /proc does not
 * yield are -1.
 */
#include "process_census.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace soak {
namespace {

// Entries of a /proc directory, without "." and ".." and without the
// descriptor that reading it takes.
int CountEntries(const char* path, bool minus_own) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  // Reading /proc/self/fd opens a descriptor that lists itself: three open files show as 4
  // entries, and 3 is returned.
  return minus_own ? n - 1 : n;
}

long ResidentKib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  // strtol skips the blanks and stops at the unit, so "VmRSS:  5120 kB" gives 5120.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

}  // namespace

Census TakeCensus() {
  Census c;
  c.resident_kib = ResidentKib();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 heap = mallinfo2();
  // Large blocks that malloc maps directly are missing from uordblks and arena, so hblkhd is added
  // to both.
  c.heap_in_use_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  c.heap_held_kib = static_cast<long>((heap.arena + heap.hblkhd) / 1024);
#endif
  c.threads = CountEntries("/proc/self/task", false);
  c.fds = CountEntries("/proc/self/fd", true);
  return c;
}

// Includes the descriptor opened here, so it has one line more than Census::fds counts.
std::string ListFds() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char link[300], target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink writes no terminator; a failed call leaves an empty target.
    target[n > 0 ? n : 0] = '\0';
    out += std::string(e->d_name) + " -> " + target + "\n";
  }
  closedir(dir);
  return out;
}

bool DumpThreadStacks(const std::string& file) {
  if (std::system("command -v gdb >/dev/null 2>&1") != 0) return false;
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // let gdb attach where ptrace is restricted
  const std::string command = "gdb -p " + std::to_string(getpid()) +
                              " -batch -ex 'thread apply all bt' >'" + file + "' 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace soak
