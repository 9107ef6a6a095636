/*
 * Reads and sets the calling thread's name through pthreads; a child's name is only built here,
 * for the caller to apply.
 */
#include "kernel/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace kit::platform {

std::string ThisThreadName() {
  char name[kThreadNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

void NameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kThreadNameBytes).c_str());
}

std::string ChildThreadName(const char* role) {
  std::string own = ThisThreadName();
  own = own.substr(0, own.find('/'));
  const std::string tail = std::string("/") + role;
  // A role of 14 bytes or more leaves the caller's part no room, so it stands alone, without the
  // slash.
  if (tail.size() >= kThreadNameBytes) return tail.substr(1, kThreadNameBytes);
  return own.substr(0, kThreadNameBytes - tail.size()) + tail;
}

}  // namespace kit::platform
