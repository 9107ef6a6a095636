#include "host/connect_report.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kit::host {
namespace {

using namespace std::chrono_literals;

struct FailureRow {
  int control_code;
  int library_code;
  const char* text;  // after the address
};

constexpr FailureRow kFailures[] = {
    {1031, 1, "cannot connect to %s port 80"},
    {1030, 2, "login refused by %s: check --user/--password or VS_PASSWORD"},
    {1033, 4, "no stream description from %s within 180 s"},
};

std::string WithAddress(const char* text, const std::string& address) {
  std::string out = text;
  out.replace(out.find("%s"), 2, address);
  return out;
}

}  // namespace

std::string ConnectFailureText(int code, const std::string& address,
                               std::chrono::steady_clock::duration took) {
  for (const FailureRow& row : kFailures) {
    if (code != row.control_code && code != row.library_code) continue;
    // A refusal comes at once; only a device that never answers lets the
    // whole wait pass (a second's slack for the connect before it).
    if (row.library_code == 2 && took >= kLoginAnswerWait - 1s)
      return "no answer from " + address + " within " + std::to_string(kLoginAnswerWait.count()) +
             " s";
    return WithAddress(row.text, address);
  }
  return {};
}

namespace {

// Runs the blocking `connect`; from 2 s on, while it still runs, asks
// `noticed` four times a second until it says it has told the user.
bool ConnectWatched(const std::function<bool()>& connect, const std::function<bool()>& noticed) {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread watcher([&] {
    std::unique_lock lock(mutex);
    if (done_changed.wait_for(lock, 2s, [&] { return done; })) return;
    do {
      if (noticed()) return;
    } while (!done_changed.wait_for(lock, 250ms, [&] { return done; }));
  });
  const bool ok = connect();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  watcher.join();
  return ok;
}

}  // namespace

bool ConnectWithNotice(const std::function<bool()>& connect, const LibraryTrace& trace,
                       const std::function<void(const std::string&)>& notice) {
  const std::uint64_t before = trace.logins_answered();
  // The login may still be under way: look again until it is answered.
  return ConnectWatched(connect, [&] {
    if (trace.logins_answered() == before) return false;
    notice("waiting for the stream description (up to " +
           std::to_string(kStreamDescriptionWait.count()) + " s)");
    return true;
  });
}

bool ConnectWithLateNotice(const std::function<bool()>& connect, const std::string& address,
                           const std::function<void(const std::string&)>& notice) {
  return ConnectWatched(connect, [&] {
    notice("still connecting to " + address + " (the login answer takes up to " +
           std::to_string(kLoginAnswerWait.count()) + " s, the stream description up to " +
           std::to_string(kStreamDescriptionWait.count()) + " s)");
    return true;
  });
}

}  // namespace kit::host
