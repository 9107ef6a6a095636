// Commands and snapshots wait on their camera: one at a time per camera, in
// order, and a camera that hangs holds up nobody else.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "mqtt/camera_jobs.h"

namespace kit::gateway::mqtt {
namespace {

using namespace std::chrono_literals;

TEST(MqttCameraJobs, OneCameraInOrderAndOneAtATimeWhileAnotherHangs) {
  CameraJobs jobs(3, 100);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(jobs.Post("stuck", [released] { released.wait(); }));

  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0}, most{0};
  std::promise<void> done;
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(jobs.Post("door", [&, i] {
      most = std::max(most.load(), ++running);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      if (i == 49) done.set_value();
    }));
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);  // not behind "stuck"
  EXPECT_EQ(most, 1);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  release.set_value();
}

TEST(MqttCameraJobs, AFullCameraQueueAndAStoppedRunnerRefuse) {
  CameraJobs jobs(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  ASSERT_TRUE(jobs.Post("a", [&] {
    started = true;
    released.wait();
  }));
  while (!started) std::this_thread::yield();
  EXPECT_TRUE(jobs.Post("a", [] {}));
  EXPECT_TRUE(jobs.Post("a", [] {}));
  EXPECT_FALSE(jobs.Post("a", [] {}));  // two wait already
  release.set_value();
  jobs.Stop();
  EXPECT_FALSE(jobs.Post("a", [] {}));
}

}  // namespace
}  // namespace kit::gateway::mqtt
