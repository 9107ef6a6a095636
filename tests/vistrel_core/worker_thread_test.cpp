// The owner of the library's threads: a body that outlives its stop is never
// let go unobserved, and the library cannot be unloaded under it.
#include "core/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/module_count.h"
#include "vistrel.h"

namespace vistrel::test {
namespace {

// A gate the test opens: a body held at it ignores its stop.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(WorkerThread, ABodyThatMissesItsStopIsKeptCountedAndWaitedFor) {
  const long before = module_count();
  Gate gate;
  std::atomic<bool> ended{false};
  auto owner = std::make_unique<WorkerThread>();
  ASSERT_TRUE(owner->Start([&](WorkerThread::Context&) {
    gate.Pass();
    ended = true;
  }));

  EXPECT_FALSE(owner->Stop(20)) << "the body is held at the gate";
  EXPECT_FALSE(owner->Running());
  EXPECT_EQ(owner->Kept(), 1u);
  EXPECT_FALSE(owner->Finished());
  EXPECT_GT(module_count(), before) << "a kept thread counts in the module's objects";
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  // The owner takes a new thread meanwhile; a stop waits for both.
  ASSERT_TRUE(owner->Start([](WorkerThread::Context& thread) {
    while (!thread.PauseUnlessStopped(60000)) {
    }
  }));
  EXPECT_FALSE(owner->Stop(20)) << "the first body is still held";
  EXPECT_EQ(owner->Kept(), 1u) << "the new body ended and is joined";

  // Its end waits for the kept body rather than letting it go.
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    owner.reset();
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released.load());
  EXPECT_FALSE(ended.load());
  gate.Open();
  releaser.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(module_count(), before);
}

TEST(WorkerThread, AKeptThreadIsJoinedByTheNextStopOnceItHasEnded) {
  Gate gate;
  WorkerThread owner;
  ASSERT_TRUE(owner.Start([&](WorkerThread::Context&) { gate.Pass(); }));
  EXPECT_FALSE(owner.Stop(0));
  EXPECT_TRUE(owner.HasThread());
  gate.Open();
  while (!owner.Finished()) std::this_thread::yield();
  EXPECT_TRUE(owner.Stop(0));
  EXPECT_EQ(owner.Kept(), 0u);
  EXPECT_FALSE(owner.HasThread());
}

// A later stop waits for a kept thread within its deadline, not only
// joins one that has already ended.
TEST(WorkerThread, ALaterStopWaitsForAKeptThread) {
  Gate gate;
  WorkerThread owner;
  ASSERT_TRUE(owner.Start([&](WorkerThread::Context&) { gate.Pass(); }));
  EXPECT_FALSE(owner.Stop(0));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  EXPECT_TRUE(owner.Stop(WorkerThread::kNoLimit));
  EXPECT_EQ(owner.Kept(), 0u);
  opener.join();
}

TEST(WorkerThread, AStopCutsThePauseShort) {
  WorkerThread owner;
  ASSERT_TRUE(owner.Start([](WorkerThread::Context& thread) {
    while (!thread.PauseUnlessStopped(60000)) {
    }
  }));
  EXPECT_TRUE(owner.Stop(5000));
  EXPECT_FALSE(owner.HasThread());
}

// A body may stop its own owner (a host's handler closing its channel): that
// does not wait for itself, and the owner's end joins the thread later.
TEST(WorkerThread, AStopFromTheBodyItselfDoesNotWaitForItself) {
  WorkerThread owner;
  std::atomic<int> result{-1};
  Gate stopped;
  ASSERT_TRUE(owner.Start([&](WorkerThread::Context& thread) {
    result = owner.Stop(WorkerThread::kNoLimit) ? 1 : 0;
    EXPECT_TRUE(thread.StopRequested());
    stopped.Open();
  }));
  stopped.Pass();
  EXPECT_EQ(result.load(), 0);
}

TEST(WorkerThread, AnOwnerWithAFinalWaitLetsAStuckBodyFinishOnItsOwnStillCounted) {
  const long before = module_count();
  auto gate = std::make_shared<Gate>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    WorkerThread owner;
    owner.SetFinalWait(10);
    ASSERT_TRUE(owner.Start([gate, ended](WorkerThread::Context&) {
      gate->Pass();
      *ended = true;
    }));
  }
  EXPECT_FALSE(ended->load());
  EXPECT_GT(module_count(), before) << "the library stays loaded under the body";
  gate->Open();
  while (module_count() != before) std::this_thread::yield();
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace vistrel::test
