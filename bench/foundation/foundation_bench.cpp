// Costs of the foundation's hot paths: taking a lock, measuring time-outs,
// bounded copies, and one exception-log line (open, append, close).
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/date_time.h"
#include "foundation/exception_manager.h"
#include "foundation/library_foundation.h"
#include "foundation/monotonic_time.h"
#include "foundation/semaphore.h"
#include "foundation/strings.h"
#include "foundation/threaded_inst.h"

namespace {

using namespace stravo;

// Sends standard output (the trace) to /dev/null for its scope.
class QuietStdout {
 public:
  QuietStdout() {
    // Text buffered so far belongs to the real output, so it goes out while the descriptor still
    // points there.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  ~QuietStdout() {
    // The trace left in the buffer must drain into /dev/null first; flushed after the switch back,
    // it would land among the benchmark results.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_SemaphoreLockUncontended(benchmark::State& state) {
  // Static, so the four threads of the second registration below share this one lock.
  static Semaphore lock("bench", true);
  for (auto _ : state) {
    SemaphoreLock guard(lock, __FILE__, __LINE__);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SemaphoreLockUncontended);
BENCHMARK(BM_SemaphoreLockUncontended)->Threads(4)->UseRealTime();

void BM_DateTimeNowAndMillisecondsSince(benchmark::State& state) {
  const DateTime start(true);
  for (auto _ : state) benchmark::DoNotOptimize(DateTime(true).MillisecondsSince(start));
}
BENCHMARK(BM_DateTimeNowAndMillisecondsSince);

void BM_MonotonicNowAndMillisecondsSince(benchmark::State& state) {
  const MonotonicTime start = MonotonicTime::Now();
  for (auto _ : state) benchmark::DoNotOptimize(MonotonicTime::Now().MillisecondsSince(start));
}
BENCHMARK(BM_MonotonicNowAndMillisecondsSince);

void BM_StrCopy128(benchmark::State& state) {
  // 200 characters against a 128-byte destination: each pass is a copy that reaches the bound.
  const std::string source(200, 'a');
  char destination[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(StrCopy(destination, source.c_str(), sizeof destination));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrCopy128);

void BM_ThreadStartAndJoin(benchmark::State& state) {
  class Instant : public ThreadedInst<Instant> {
   public:
    Instant() : ThreadedInst<Instant>("bench") {}
    int32_t ThreadBody(int32_t) override { return 0; }
  };
  Instant thread;
  QuietStdout quiet;
  // Every start is joined before the next, so one object serves all passes and no two bodies
  // overlap.
  for (auto _ : state) {
    thread.Start();
    thread.Join();
  }
}
// Wall time, because the calling thread's CPU clock stands still while Join waits.
BENCHMARK(BM_ThreadStartAndJoin)->UseRealTime();

void BM_ExceptionLogLine(benchmark::State& state) {
  // mkdtemp fills in the X's in place, so this has to be a writable array, and rmdir later gets
  // the finished name.
  char directory[] = "/tmp/foundation-bench-XXXXXX";
  if (!mkdtemp(directory) || chdir(directory) != 0) {
    state.SkipWithError("no scratch directory");
    return;
  }
  {
    // The inner scope ends the foundation and the redirection before the log file is removed.
    FoundationScope foundation;
    QuietStdout quiet;
    for (auto _ : state) LogException("bench line %d", 42);
  }
  std::remove("ExceptionLog.txt");
  (void)!chdir("/");
  rmdir(directory);
}
BENCHMARK(BM_ExceptionLogLine);

}  // namespace

BENCHMARK_MAIN();
