// vsgate's memory under device churn: five simulated cameras, four of which
// keep resetting, stalling and sending garbage, with an RTSP viewer that
// comes and goes on each; vsgate's resident memory sampled every few
// seconds. It ends with the table and one verdict: after the warm-up the
// resident memory stays within the limit of what it was when the warm-up
// ended (growth that keeps going is a leak; growth that settles is a cache).
//   bench_churn_soak --vsgate PATH [--seconds 300] [--warm-up 60] [--limit-mb 20]
//                    [--resolution N]   (the simulator's code; 2, PAL D1, by default)
//                    [--recording]      (every camera recorded too, one-minute segments)
// Runs on loopback addresses of its own; minutes long, so by hand (or in a
// network namespace: unshare -n, ip link set lo up).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "loopback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first `churning` cameras get faults and viewers go to all `cameras`, so with 5 and 4 the
// last camera stays fault-free and still sees its viewer come and go. Neither count has an option;
// `churning` must not exceed `cameras`, because main indexes the cameras with it.
struct Settings {
  std::string vsgate;
  int seconds = 300;
  int warm_up = 60;
  int limit_mb = 20;
  int cameras = 5;
  int churning = 4;
  int resolution = 2;      // PAL D1
  bool recording = false;  // every camera recorded too, in one-minute segments
};

// Returns the child's pid, which the caller must later reap through End or waitpid. A program that
// cannot be executed is not reported here: it shows up as a child that exits with 127. If fork
// fails the result is -1, which End ignores.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit rather than exit: the child holds a copy of the parent's stdio buffers, and flushing
    // them here could print table rows twice.
    _exit(127);
  }
  return pid;
}

// Asks with SIGTERM, polls 50 times at 100 ms, about 5 s, then kills and waits. Both ways reap the
// child, so no zombie is left. The guard matters: kill would take 0 as the caller's own process
// group and -1 as every process it may signal.
void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A /proc/PID/status field in KiB ("VmRSS", "RssAnon"), -1 when absent.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The match is anchored at the start of the line and includes the colon, so a longer field name
  // with the same beginning does not match. strtol skips the blanks after the colon and stops
  // before the unit.
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  // Reached too when the process is gone or has exited without being reaped, as a zombie's status
  // has no VmRSS line. main relies on this to notice that vsgate ended.
  return -1;
}

// The Threads line is a plain count without a unit; the same parser reads it.
int Threads(pid_t pid) { return static_cast<int>(StatusKiB(pid, "Threads")); }

// One of the faults a churning camera goes through, for a few seconds each.
enum class Churn { Reset, Stall, Garbage, CloseMidFrame, Calm };

bool Parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so a value is not looked at again as an option.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--vsgate")
      s.vsgate = next();
    else if (arg == "--seconds")
      s.seconds = std::atoi(next().c_str());
    else if (arg == "--warm-up")
      s.warm_up = std::atoi(next().c_str());
    else if (arg == "--limit-mb")
      s.limit_mb = std::atoi(next().c_str());
    else if (arg == "--resolution")
      s.resolution = std::atoi(next().c_str());
    else if (arg == "--recording")
      s.recording = true;
    else {
      std::fprintf(stderr,
                   "usage: bench_churn_soak --vsgate PATH [--seconds 300] [--warm-up 60] "
                   "[--limit-mb 20] [--resolution 0..8, 2 = PAL D1] [--recording]\n");
      return false;
    }
  }
  // The baseline is taken from a sample at or after the warm-up, so the run has to go on beyond
  // it; the defaults leave 300 - 60 = 240 s to watch for growth.
  if (s.vsgate.empty() || s.seconds <= s.warm_up) {
    std::fprintf(stderr, "bench_churn_soak: --vsgate PATH and --seconds above --warm-up\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!Parse(argc, argv, settings)) return 2;
  // The simulated cameras live in this process, and a write to a connection that vsgate has closed
  // would otherwise end the whole soak by SIGPIPE. With the signal ignored, the write fails with
  // EPIPE instead.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<emulator::Server>> cameras;
  for (int i = 0; i < settings.cameras; ++i) {
    emulator::Options o;
    // The configuration below tells the cameras apart by address alone, with no port, so no two
    // may share one.
    o.bind = kit::test::unique_loopback_address();
    o.resolution = settings.resolution;
    o.frame_rate = 25;
    o.key_interval = 25;
    o.keep_records = false;
    o.event_interval_ms = 1000;
    cameras.push_back(std::make_unique<emulator::Server>(o));
    cameras.back()->Start();
  }
  const std::string host = kit::test::unique_loopback_address();
  // mkdtemp replaces the X's in place, so this must be a writable array and not a string literal.
  // The directory stays after the run, with vsgate's log in it.
  char dir_template[] = "/tmp/churn-soak-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::ofstream config(dir + "/vsgate.yaml");
  config << "listen: " << host << "\nlog_level: warning\n";
  if (settings.recording)
    config << "recording:\n  path: " << dir
           << "/recordings\n  mode: continuous\n  segment_minutes: 1\n  min_free_mb: 16\n";
  config << "cameras:\n";
  for (int i = 0; i < settings.cameras; ++i)
    config << "  - name: cam" << i << "\n    address: " << cameras[i]->options().bind
           << "\n    user: admin\n    password: admin\n    timeout_ms: 3000\n";
  // Closing flushes the file; vsgate must find it complete when it starts on the next statement.
  config.close();
  const pid_t gateway =
      Spawn({settings.vsgate, "--config", dir + "/vsgate.yaml"}, dir + "/vsgate.log");
  // Gives vsgate time to come up, as the first pass of the loop already takes the "at start"
  // sample.
  std::this_thread::sleep_for(3s);

  // The fixed seed repeats the sequence of draws from run to run. Which camera or viewer gets
  // which draw still depends on timing.
  std::mt19937 random(1);
  const Churn kinds[] = {Churn::Reset, Churn::Stall, Churn::Garbage, Churn::CloseMidFrame,
                         Churn::Calm};
  std::vector<Churn> current(settings.cameras, Churn::Calm);
  // A deadline of now makes the churning cameras due on the first pass; viewer_until does the same
  // for the viewers.
  std::vector<Clock::time_point> until(settings.cameras, Clock::now());
  std::vector<pid_t> viewers(settings.cameras, -1);
  std::vector<Clock::time_point> viewer_until(settings.cameras, Clock::now());
  int changes = 0;

  std::printf("| s | resident MiB | anonymous MiB | threads |\n|---|---|---|---|\n");
  const auto start = Clock::now();
  auto next_sample = start;
  long warm_rss = -1, peak_after = 0, last_rss = 0, first_rss = -1;
  while (Clock::now() - start < std::chrono::seconds(settings.seconds)) {
    const auto now = Clock::now();
    for (int i = 0; i < settings.churning; ++i) {
      if (now < until[i]) continue;
      emulator::Server& server = *cameras[static_cast<size_t>(i)];
      // A Reset camera stays stopped for its whole turn, so it has to be started again before
      // anything else is applied. Clearing the faults next keeps those of successive turns from
      // adding up.
      if (current[i] == Churn::Reset) server.Start();
      server.SetFaults({});
      const Churn next = kinds[random() % 5];
      current[i] = next;
      if (next == Churn::Reset) server.Stop();
      if (next == Churn::Stall)
        server.UpdateFaults([](emulator::Faults& f) { f.stall_stream = true; });
      if (next == Churn::Garbage) {
        // One of the three flags is set per turn: a draw of 1, for instance, sets data_size_1025
        // and leaves the other two false.
        const int kind = static_cast<int>(random() % 3);
        server.UpdateFaults([kind](emulator::Faults& f) {
          f.bad_header_id = kind == 0;
          f.data_size_1025 = kind == 1;
          f.oversized_frame = kind == 2;
        });
      }
      if (next == Churn::CloseMidFrame)
        server.UpdateFaults([](emulator::Faults& f) { f.close_mid_frame = true; });
      // A turn lasts 1000 to 4999 ms.
      until[i] = now + std::chrono::milliseconds(1000 + random() % 4000);
      ++changes;
    }
    // Viewers come and go on every camera.
    for (int i = 0; i < settings.cameras; ++i) {
      // viewer_until has two meanings: with a viewer running it is when to end it, 2000 to 7999 ms
      // after its start; with none (-1) it is when to start the next, 500 to 3499 ms after the
      // last was ended. End blocks this loop until ffmpeg has gone, so faults and samples wait
      // meanwhile.
      if (viewers[i] > 0 && now >= viewer_until[i]) {
        End(viewers[i]);
        viewers[i] = -1;
        viewer_until[i] = now + std::chrono::milliseconds(500 + random() % 3000);
      } else if (viewers[i] < 0 && now >= viewer_until[i]) {
        const std::string url = "rtsp://" + host + ":8554/cam" + std::to_string(i);
        viewers[i] =
            Spawn({"ffmpeg", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url, "-f", "null", "-"},
                  "/dev/null");
        viewer_until[i] = now + std::chrono::milliseconds(2000 + random() % 6000);
      }
      int status = 0;
      // Reaps an ffmpeg that ended by itself, for example when a fault broke its stream. Setting
      // -1 keeps End from later signalling a pid the system may have given to another process. The
      // deadline is kept, so the replacement starts at the time the old viewer was due to end.
      if (viewers[i] > 0 && waitpid(viewers[i], &status, WNOHANG) == viewers[i]) viewers[i] = -1;
    }
    if (now >= next_sample) {
      const double t = std::chrono::duration<double>(now - start).count();
      const long rss = StatusKiB(gateway, "VmRSS");
      if (rss < 0) {
        std::fprintf(stderr, "bench_churn_soak: vsgate ended; see %s/vsgate.log\n", dir.c_str());
        return 1;
      }
      if (first_rss < 0) first_rss = rss;
      // The first sample at or after the warm-up becomes the baseline. The same sample then enters
      // peak_after, so the growth cannot come out negative.
      if (t >= settings.warm_up && warm_rss < 0) warm_rss = rss;
      if (warm_rss >= 0) peak_after = std::max(peak_after, rss);
      last_rss = rss;
      std::printf("| %.0f | %.1f | %.1f | %d |\n", t, rss / 1024.0,
                  StatusKiB(gateway, "RssAnon") / 1024.0, Threads(gateway));
      std::fflush(stdout);
      // Counted from this pass and not from a fixed grid, so samples are at least 10 s apart and a
      // slow pass does not cause a burst of them.
      next_sample = now + 10s;
    }
    std::this_thread::sleep_for(50ms);
  }
  for (pid_t v : viewers) End(v);
  End(gateway);
  for (auto& c : cameras) c->Stop();

  // Compares the highest sample with the baseline, not the last one, so memory that rose and fell
  // again still counts. From 40 MiB (40960 KiB) to a peak of 55 MiB (56320 KiB) the growth is
  // 15360 KiB, within the default limit of 20 * 1024 = 20480, so the verdict is flat and the exit
  // code 0.
  const long growth = peak_after - warm_rss;
  const bool flat = growth <= settings.limit_mb * 1024L;
  std::printf(
      "\n%d cameras, %d churning (%d fault changes), %d s; resident memory at start %.1f MiB, "
      "after the %d s warm-up %.1f MiB, highest after it %.1f MiB, at the end %.1f MiB: growth "
      "%.1f MiB (limit %d): %s\n",
      settings.cameras, settings.churning, changes, settings.seconds, first_rss / 1024.0,
      settings.warm_up, warm_rss / 1024.0, peak_after / 1024.0, last_rss / 1024.0, growth / 1024.0,
      settings.limit_mb, flat ? "flat" : "GROWING");
  return flat ? 0 : 1;
}
