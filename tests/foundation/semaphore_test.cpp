// The named lock, its scope guard and the lock-giving base classes.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/reports.h"
#include "foundation/semaphore.h"
#include "foundation/synchronized_class.h"
#include "foundation/synchronized_inst.h"
#include "kernel/sleep.h"
#include "log_reading.h"

namespace {

using foundation_test::Lines;
using foundation_test::ReadFile;
using namespace stravo;

TEST(Semaphore, StateFollowsAcquireAndRelease) {
  // The second argument says whether the lock starts free: false gives state 0, as if already
  // held, and true gives state 1.
  Semaphore held("held", false);
  EXPECT_EQ(held.State(), 0);
  Semaphore lock("queue_s", true);
  EXPECT_EQ(lock.State(), 1);
  EXPECT_STREQ(lock.Name(), "queue_s");
  EXPECT_STREQ(lock.LastPlace(), "");
  lock.WaitAt("net.cpp", 10);
  EXPECT_EQ(lock.State(), 0);
  EXPECT_STREQ(lock.LastPlace(), "After wait: File: net.cpp, Line: 10");
  lock.SignalAt("net.cpp", 11);
  EXPECT_EQ(lock.State(), 1);
  EXPECT_STREQ(lock.LastPlace(), "Before signal: File: net.cpp, Line: 11");
  // Acquires the lock without naming a place.
  lock.Wait();
  EXPECT_EQ(lock.State(), 0);
}  // destroyed while held without waiters: accepted

TEST(Semaphore, NameIsCut) {
  const std::string long_name(300, 'n');
  Semaphore lock(long_name.c_str(), true);
  // The name is cut to 127 characters, which with the NUL take 128 bytes.
  EXPECT_EQ(std::string(lock.Name()), std::string(127, 'n'));
}

TEST(SemaphoreLock, RecordsItsPlaceBothWays) {
  Semaphore lock("s", true);
  {
    SemaphoreLock guard(lock, "a.cpp", 7);
    EXPECT_EQ(lock.State(), 0);
    EXPECT_STREQ(lock.LastPlace(), "After wait: File: a.cpp, Line: 7");
  }
  EXPECT_EQ(lock.State(), 1);
  EXPECT_STREQ(lock.LastPlace(), "Before signal: File: a.cpp, Line: 7");
  { SemaphoreLock guard(lock); }
  EXPECT_STREQ(lock.LastPlace(), "Before signal: File: , Line: 0");
}

TEST(Semaphore, WaitersGoThroughOneAtATime) {
  Semaphore lock("counter", true);
  // The counters are plain variables on purpose: only the lock keeps the threads apart. If two got
  // in together, inside would reach 2, and most_inside would keep that value after both had left.
  int inside = 0;
  int most_inside = 0;
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        SemaphoreLock guard(lock, __FILE__, __LINE__);
        most_inside = std::max(most_inside, ++inside);
        ++total;
        --inside;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total, 8000);
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(lock.State(), 1);
}

TEST(Semaphore, AWaiterShowsInTheState) {
  Semaphore lock("s", true);
  // Taken before the thread starts, so the waiter is certain to block.
  lock.Wait();
  std::thread waiter([&] {
    lock.Wait();
    lock.Signal();
  });
  while (lock.State() != -1) kit::platform::Sleep(1);
  // Passes the lock to the waiter, which releases it again before it ends, so the state is back to
  // 1 after the join. While one thread held the lock and one waited, it was -1.
  lock.Signal();
  waiter.join();
  EXPECT_EQ(lock.State(), 1);
}

TEST(SemaphoreDeathTest, DestroyingWithAWaiterIsAProgramBug) {
  // The loop before the delete makes sure the other thread is really waiting; without it the lock
  // might be destroyed merely held, which is accepted. The detached thread never gets the lock and
  // ends with the child process.
  EXPECT_EXIT(
      {
        auto* lock = new Semaphore("contested", true);
        lock->Wait();
        std::thread([lock] { lock->Wait(); }).detach();
        while (lock->State() != -1) kit::platform::Sleep(1);
        delete lock;
      },
      testing::ExitedWithCode(1), "");
  const auto lines = Lines(ReadFile(kExceptionLogName));
  ASSERT_EQ(lines.size(), 2u);
  // The state and name come first as an unstamped line, followed by the stamped program_bug line.
  EXPECT_EQ(lines[0], "Abnormal semaphore state: -1, name: \"contested\"");
  EXPECT_NE(lines[1].find("> program_bug: File: "), std::string::npos);
}

// Passes itself to the base as the template argument and gives the name that its lock will carry.
class Guarded : public SynchronizedInst<Guarded> {
 public:
  Guarded() : SynchronizedInst<Guarded>("Guarded") {}
};

TEST(SynchronizedInst, EveryObjectHasItsOwnLock) {
  Guarded a, b;
  EXPECT_STREQ(a.InstLock().Name(), "Guarded");
  // Holding the lock of a must leave that of b free, although both have the same name.
  SemaphoreLock guard(a.InstLock(), __FILE__, __LINE__);
  EXPECT_EQ(a.InstLock().State(), 0);
  EXPECT_EQ(b.InstLock().State(), 1);
}

// The base keeps one lock and one instance pointer for the class, not for each object. They exist
// only while the registered object lives.
class Registry : public SynchronizedClass<Registry> {
 public:
  int value = 7;
};

TEST(SynchronizedClass, TheFirstObjectRegistersAndUnregisters) {
  {
    Registry first;
    EXPECT_TRUE(Registry::HasClassLock());
    EXPECT_STREQ(Registry::ClassLock().Name(), "SynchronizedClass");
    EXPECT_EQ(Registry::Instance(), &first);
  }
  EXPECT_FALSE(Registry::HasClassLock());
  // Once the first object has unregistered, the next one built takes its place.
  Registry again;
  EXPECT_EQ(Registry::Instance(), &again);
}

TEST(SynchronizedClassDeathTest, NoLockOrNoInstanceIsAProgramBug) {
  // No Registry object may be alive here, since an existing one would supply both the lock and the
  // instance. Each of the two calls leaves one line in the log.
  EXPECT_EXIT(Registry::ClassLock(), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Registry::Instance("user.cpp", 5), testing::ExitedWithCode(1), "");
  EXPECT_EQ(Lines(ReadFile(kExceptionLogName)).size(), 2u);
}

}  // namespace
