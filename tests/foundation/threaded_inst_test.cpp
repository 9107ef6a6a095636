// Worker threads: start, cooperative stop, join, names and the counter.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "foundation/library_foundation.h"
#include "foundation/threaded_inst.h"
#include "kernel/sleep.h"

namespace {

using namespace stravo;

// A body that runs until asked to stop, then lingers for linger_ms.
class Worker : public ThreadedInst<Worker> {
 public:
  // The detail goes into the traced name, and linger_ms delays the end of the body after a stop
  // request.
  explicit Worker(const char* name, const char* detail = "", int linger_ms = 0)
      : ThreadedInst<Worker>(name, detail), linger_ms_(linger_ms) {}

  int32_t ThreadBody(int32_t) override {
    while (!IsStopRequested()) kit::platform::Sleep(1);
    // Opens a gap between the stop request and the end of the body, which Join has to wait out.
    kit::platform::Sleep(static_cast<uint32_t>(linger_ms_));
    // Set after the linger, so a true value seen after Join proves that the wait covered it.
    finished = true;
    // Differs from the 0 of the default body and the -1 of a body that threw, so Result() shows
    // which way the body ended.
    return 42;
  }

  // Written by the worker thread and read by the test's thread, hence atomic.
  std::atomic<bool> finished{false};

 private:
  int linger_ms_;
};

// A body that ends at once.
class Instant : public ThreadedInst<Instant> {
 public:
  Instant() : ThreadedInst<Instant>("instant") {}
  int32_t ThreadBody(int32_t) override { return 5; }
};

TEST(ThreadedInst, JoinWaitsForTheBodyToLeave) {
  // With 300 ms of linger the body is still asleep when Join is called; a Join that returned early
  // would find finished still false.
  Worker worker("slow", "", 300);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(worker.Start());
  EXPECT_TRUE(worker.IsRunning());
  // The first request returns true; a second one on the same run ends the process, as the death
  // test below shows.
  EXPECT_TRUE(worker.RequestStop());
  EXPECT_TRUE(worker.IsStopRequested());
  worker.Join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(worker.finished);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.Result(), 42);
}

TEST(ThreadedInst, TracesTheNameWithAndWithoutDetail) {
  struct Case {
    const char* name;
    const char* detail;
    const char* traced;
  } cases[] = {{"A", "", "A"},
               {"A", "B", "A (B)"},
               {"SVS_DataStream", "10.1.1.1", "SVS_DataStream (10.1.1.1)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traced);
    Worker worker(c.name, c.detail);
    EXPECT_STREQ(worker.Name(), c.traced);
    // Capturing has to start before Start and end after Join, because the two lines are printed as
    // the thread enters and leaves.
    testing::internal::CaptureStdout();
    worker.Start();
    worker.RequestStop();
    worker.Join();
    const std::string name = c.traced;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    Entered: \"" + name +
                                                          "\", thread count: 1\n    Left: \"" +
                                                          name + "\", thread count: 0\n");
  }
}

TEST(ThreadedInst, NameIsCut) {
  // "name (" takes 6 of the 255 characters, so 249 of the 300 letters remain and the closing
  // bracket is lost.
  const std::string detail(300, 'd');
  Worker worker("name", detail.c_str());
  EXPECT_EQ(std::string(worker.Name()), ("name (" + detail).substr(0, 255));
}

TEST(ThreadedInst, ConcurrentBodiesCountOneAndTwo) {
  Worker first("first");
  Worker second("second");
  testing::internal::CaptureStdout();
  first.Start();
  second.Start();
  // Read straight after the second Start, so Start may not return before the new thread has been
  // counted. The order of the two "Entered" lines below rests on the same rule.
  EXPECT_EQ(ThreadCount(), 2);
  // Stopping and joining one worker before the other fixes the order of the "Left" lines.
  first.RequestStop();
  first.Join();
  second.RequestStop();
  second.Join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "    Entered: \"first\", thread count: 1\n"
            "    Entered: \"second\", thread count: 2\n"
            "    Left: \"first\", thread count: 1\n"
            "    Left: \"second\", thread count: 0\n");
  EXPECT_EQ(ThreadCount(), 0);
}

TEST(ThreadedInst, ABodyThatEndsAtOnceDoesNotHoldUpStart) {
  Instant instant;
  testing::internal::CaptureStdout();
  // Repeated because the body may end before Start has returned; twenty rounds give that race more
  // chances to show.
  for (int round = 0; round < 20; ++round) {
    EXPECT_TRUE(instant.Start());
    instant.Join();  // may be started again after Join
    EXPECT_EQ(instant.Result(), 5);
  }
  testing::internal::GetCapturedStdout();
}

TEST(ThreadedInst, TheDefaultBodyIdlesUntilAskedToStop) {
  // Used without a derived class, so the library's own ThreadBody runs.
  ThreadedInst<int> idle("idle");
  testing::internal::CaptureStdout();
  idle.Start();
  // Gives a body that wrongly ended by itself time to do so before IsRunning is checked.
  kit::platform::Sleep(50);
  EXPECT_TRUE(idle.IsRunning());
  idle.RequestStop();
  idle.Join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(idle.Result(), 0);
}

class Raising : public ThreadedInst<Raising> {
 public:
  Raising() : ThreadedInst<Raising>("raising") {}
  // Has no return statement, since the raise leaves the function by an exception.
  int32_t ThreadBody(int32_t) override { RaiseRuntimeError(__FILE__, __LINE__, "body failed"); }
};

TEST(ThreadedInst, AnExceptionEndsOnlyTheBody) {
  // Declared before the thread object, and so destroyed after it.
  FoundationScope foundation;
  Raising raising;
  testing::internal::CaptureStdout();
  raising.Start();
  // No stop request is needed before Join when the body ends by itself.
  raising.Join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Desc: body failed\n"), std::string::npos) << out;
  // The count must fall back to 0 even though the body left by an exception.
  EXPECT_NE(out.find("    Left: \"raising\", thread count: 0\n"), std::string::npos) << out;
  EXPECT_EQ(raising.Result(), -1);
}

TEST(ThreadedInstDeathTest, MisuseIsAProgramBug) {
  // Neither object was started, so there is no body to stop or to wait for.
  EXPECT_EXIT(Worker("w").RequestStop(), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Worker("w").Join(), testing::ExitedWithCode(1), "");
}

// These end the process while a body still runs, which the thread sanitizer
// reports on its own before the exit code can show.
TEST(ThreadedInstDeathTest, MisuseWithARunningBodyIsAProgramBug) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the process ends with a thread running";
#endif
  EXPECT_EXIT(
      {
        Worker worker("w");
        worker.Start();
        worker.Start();
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        Worker worker("w");
        worker.Start();
        worker.RequestStop();
        worker.RequestStop();
      },
      testing::ExitedWithCode(1), "");
  // The worker is destroyed at the inner closing brace while its body still waits for a stop
  // request; the destructor has to end the process.
  EXPECT_EXIT(
      {
        Worker worker("w");
        worker.Start();
      },  // destroyed without Join
      testing::ExitedWithCode(1), "");
}

}  // namespace
