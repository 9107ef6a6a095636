// The HTTP server's worker pool: as many threads as the tasks need, up to
// its cap, and none left idle once the load has gone.
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kit::gateway {
namespace {

using namespace std::chrono_literals;

// Tests the condition before looking at the time, so one that already holds returns at once
// without a sleep. False means the limit passed first.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Tasks that wait until they are let go.
class Gate {
 public:
  // Counts the caller before it blocks, so a test can see that a task has reached the gate. Once
  // opened_ is set it stays set, and later callers go straight through.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    open_.wait(lock, [this] { return opened_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    open_.notify_all();
  }
  // Tasks that ever reached the gate, not those blocked now: the count does not fall after Open,
  // so it equals the running tasks only while the gate is shut.
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool opened_ = false;
  int waiting_ = 0;
};

TEST(WorkerPool, GrowsWithBlockedTasksToItsCapAndShrinksToItsFloorWhenIdle) {
  struct Case {
    std::size_t min_threads, max_threads;
    int tasks;
  };
  // The first case has more tasks than threads: 3 block and 2 queue. The second stays under its
  // cap: 2 tasks need 2 of the 4 threads.
  for (const Case c : {Case{0, 3, 5}, Case{1, 4, 2}}) {
    SCOPED_TRACE(testing::Message() << c.min_threads << ".." << c.max_threads);
    WorkerPool pool("test/work", c.min_threads, c.max_threads, 50ms);
    EXPECT_EQ(pool.threads(), c.min_threads);
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < c.tasks; ++i)
      pool.Post([&] {
        gate.Pass();
        ++done;
      });
    const int running = std::min<int>(c.tasks, static_cast<int>(c.max_threads));
    ASSERT_TRUE(WaitUntil([&] { return gate.waiting() == running; }));
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(running)) << "one thread per blocked task";
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return done == c.tasks; })) << "queued tasks run once one is free";
    ASSERT_TRUE(WaitUntil([&] { return pool.threads() == c.min_threads; }));
    // Four times the 50 ms given to the pool, so a thread wrongly ended below the floor would have
    // time to show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool.threads(), c.min_threads) << "never below its floor";
    // Idle threads ended; the next task still runs.
    pool.Post([&] { ++done; });
    ASSERT_TRUE(WaitUntil([&] { return done == c.tasks + 1; }));
  }
}

TEST(WorkerPool, StopWaitsForRunningTasksAndDropsQueuedOnes) {
  WorkerPool pool("test/work", 0, 1);
  Gate gate;
  std::atomic<int> ran{0};
  pool.Post([&] {
    gate.Pass();
    ++ran;
  });
  // The tasks add 1, 10 and 100, so the sum tells which of them ran.
  pool.Post([&] { ran += 10; });
  ASSERT_TRUE(WaitUntil([&] { return gate.waiting() == 1; }));
  // Stop waits for the task held at the gate, and this thread has to open that gate, so Stop needs
  // a thread of its own.
  std::thread stopper([&] { pool.Stop(); });
  // Lets Stop take hold first. Were the gate opened before it, the single thread could go on to
  // the queued task and add 10.
  std::this_thread::sleep_for(50ms);
  gate.Open();
  stopper.join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(pool.threads(), 0u);
  pool.Post([&] { ran += 100; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran, 1) << "nothing runs after the stop";
}

}  // namespace
}  // namespace kit::gateway
