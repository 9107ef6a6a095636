// PTZ requests: the bytes of one request, their order, the member checks,
// unreachable servers, and the worker's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "fixture.h"
#include "loopback.h"
#include "peer.h"

namespace channels_test {
namespace {

using emulator::Channel;
using emulator::Kind;
using emulator::Record;
using Clock = std::chrono::steady_clock;

// Polls until the worker holds no more than `count` requests (it has taken
// the others), for at most 5 s.
bool WaitUntilQueued(const vistrel::channels::RequestWorker& worker, std::size_t count) {
  const Clock::time_point deadline = Clock::now() + 5s;
  while (worker.Queued() > count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<std::string> requested_paths(const emulator::Server& server) {
  std::vector<std::string> out;
  for (const Record& r : server.records(Channel::ptz))
    if (r.kind == Kind::request) out.push_back(r.text);
  return out;
}

// A port-80 peer that keeps, per connection in the order of acceptance,
// what its first segment brought and whether the client closed afterwards.
struct RequestRecorder {
  RequestRecorder()
      : address(kit::test::unique_loopback_address()),
        peer(address, 80, [this](PeerSocket& socket) {
          Request r;
          r.number = socket.number();
          r.first_segment = socket.ReadOnce();
          r.rest = socket.ReadUntilClosed(2000, &r.closed);
          std::lock_guard<std::mutex> guard(lock);
          requests.push_back(r);
          arrived.notify_all();
        }) {}

  struct Request {
    int number = 0;
    std::string first_segment;
    std::string rest;
    bool closed = false;
  };
  // The first `count` requests, by connection number.
  std::vector<Request> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    arrived.wait_for(guard, 3s, [&] { return requests.size() >= count; });
    std::vector<Request> sorted = requests;
    std::sort(sorted.begin(), sorted.end(),
              [](const Request& a, const Request& b) { return a.number < b.number; });
    return sorted;
  }

  std::string address;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Request> requests;
  Peer peer;
};

TEST(PtzControl, ARequestGoesOutInOnePieceToPort80AndIsClosed) {
  RequestRecorder server;
  Channels channels(server.address);
  ASSERT_EQ(channels.ptz->Control(Text("cgi-bin/ptz?move=left&speed=3"), -7, INT_MAX), S_OK);
  const std::vector<RequestRecorder::Request> requests = server.WaitFor(1);
  ASSERT_EQ(requests.size(), 1u);
  const RequestRecorder::Request& r = requests[0];
  EXPECT_EQ(r.first_segment,
            "GET /cgi-bin/ptz?move=left&speed=3 HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n");
  EXPECT_EQ(r.rest, "");
  EXPECT_TRUE(r.closed);
  EXPECT_TRUE(channels.control.codes().empty());
}

TEST(PtzControl, RequestsArriveOnConnectionsOfTheirOwnInCallOrder) {
  RequestRecorder server;
  Channels channels(server.address);
  ASSERT_EQ(channels.ptz->Control(Text("left"), 0, 0), S_OK);
  ASSERT_EQ(channels.ptz->Control(Text("up"), 1, 2), S_OK);
  ASSERT_EQ(channels.ptz->Control(Text(""), 3, 4), S_OK);
  const std::vector<RequestRecorder::Request> requests = server.WaitFor(3);
  ASSERT_EQ(requests.size(), 3u);
  const char* paths[] = {"left", "up", ""};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].first_segment,
              std::string("GET /") + paths[i] + " HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n");
    EXPECT_TRUE(requests[i].closed);
  }
}

TEST(PtzControl, RequestsReachTheSimulatedServer) {
  Device device;
  ASSERT_EQ(device.channels.ptz->Control(Text("ptz.cgi?zoom=in"), 0, 0), S_OK);
  ASSERT_TRUE(device.server.WaitFor([](const Record& r) { return r.kind == Kind::request; }, 3s));
  EXPECT_EQ(requested_paths(device.server), (std::vector<std::string>{"ptz.cgi?zoom=in"}));
}

TEST(PtzControl, RefusedCommandsQueueNothing) {
  struct Case {
    const char* name;
    std::string text;
    bool null;
    HRESULT hr;
  } cases[] = {
      {"129 characters", std::string(129, 'p'), false, E_FAIL},
      {"line feed", "left\nGET /reboot", false, E_FAIL},
      {"carriage return", "left\r", false, E_FAIL},
      {"null", "", true, E_POINTER},
  };
  Device device;
  for (const Case& c : cases) {
    Text text(c.text);
    EXPECT_EQ(device.channels.ptz->Control(c.null ? nullptr : static_cast<BSTR>(text), 0, 0), c.hr)
        << c.name;
  }
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>(4, 1026)));
  EXPECT_EQ(device.channels.state().ptz.Queued(), 0u);
  // 128 characters pass.
  ASSERT_EQ(device.channels.ptz->Control(Text(std::string(128, 'p')), 0, 0), S_OK);
  ASSERT_TRUE(device.server.WaitFor([](const Record& r) { return r.kind == Kind::request; }, 3s));
  EXPECT_EQ(requested_paths(device.server), (std::vector<std::string>{std::string(128, 'p')}));
}

TEST(PtzControl, NeedsAConnectedControl) {
  Device device;
  device.channels.control.connected = false;
  EXPECT_EQ(device.channels.ptz->Control(Text("left"), 0, 0), E_FAIL);
  EXPECT_EQ(device.channels.control.codes(), (std::vector<short>{2050}));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(device.server.records().empty());
}

TEST(PtzControl, AnUnreachableServerDelaysItsRequestByTheWaitAndDropsIt) {
  // The first target never answers a connect (its accept queue is full);
  // the request after it goes to a server that is there.
  const std::string silent = kit::test::unique_loopback_address();
  Peer never_accepts(silent, 80, nullptr, false);
  QueueFiller filler(silent, 80);
  Device device;
  device.channels.control.address = silent;
  ASSERT_EQ(device.channels.ptz->Control(Text("lost"), 0, 0), S_OK);
  // The worker has taken the request, and a moment later its target.
  ASSERT_TRUE(WaitUntilQueued(device.channels.state().ptz, 0));
  std::this_thread::sleep_for(20ms);
  device.channels.control.address = device.address();
  const Clock::time_point queued = Clock::now();
  ASSERT_EQ(device.channels.ptz->Control(Text("next"), 0, 0), S_OK);
  ASSERT_TRUE(device.server.WaitFor([](const Record& r) { return r.kind == Kind::request; }, 4s));
  EXPECT_GE(Clock::now() - queued, 700ms);  // the 1 s connect wait of these tests
  EXPECT_EQ(requested_paths(device.server), (std::vector<std::string>{"next"}));
  EXPECT_TRUE(device.channels.control.codes().empty());
}

TEST(PtzControl, ARefusedConnectionLosesOnlyItsRequest) {
  Device device;
  device.channels.control.address = kit::test::unique_loopback_address();  // nobody there
  ASSERT_EQ(device.channels.ptz->Control(Text("lost"), 0, 0), S_OK);
  ASSERT_TRUE(WaitUntilQueued(device.channels.state().ptz, 0));
  std::this_thread::sleep_for(20ms);
  device.channels.control.address = device.address();
  ASSERT_EQ(device.channels.ptz->Control(Text("next"), 0, 0), S_OK);
  ASSERT_TRUE(device.server.WaitFor([](const Record& r) { return r.kind == Kind::request; }, 3s));
  EXPECT_EQ(requested_paths(device.server), (std::vector<std::string>{"next"}));
}

// Sets the worker's waits, aims it at a target that never answers and
// queues two requests; true once the worker has taken the first one (and
// hangs in its connect).
bool HangOnTheFirstOfTwoRequests(Channels& channels, const std::string& silent, int stop_wait_ms,
                                 int connect_wait_s) {
  channels.state().timings.stop_wait_ms = stop_wait_ms;
  channels.state().timings.request_connect_wait_s = connect_wait_s;
  vistrel::channels::RequestWorker& worker = channels.state().ptz;
  worker.SetTarget(silent.c_str(), 80);
  worker.Enqueue("a");
  worker.Enqueue("b");
  return WaitUntilQueued(worker, 1);
}

TEST(PtzWorker, StopsWithinItsWaitWhileARequestHangsAndDropsTheQueue) {
  const std::string silent = kit::test::unique_loopback_address();
  Peer never_accepts(silent, 80, nullptr, false);
  QueueFiller filler(silent, 80);
  Clock::duration took{};
  {
    Channels channels(silent);
    EXPECT_TRUE(HangOnTheFirstOfTwoRequests(channels, silent, 200, 2));
    vistrel::channels::RequestWorker& worker = channels.state().ptz;
    EXPECT_EQ(worker.Queued(), 1u);
    const Clock::time_point start = Clock::now();
    worker.Stop();
    took = Clock::now() - start;
    EXPECT_EQ(worker.Queued(), 0u);
  }
  EXPECT_LT(took, 1s);
  // The thread left behind finishes its connect on its own data.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
}

TEST(PtzWorker, AStopCutsAHangingConnectShort) {
  // The product's waits: without the cut the stop would wait its full 5 s.
  const std::string silent = kit::test::unique_loopback_address();
  Peer never_accepts(silent, 80, nullptr, false);
  QueueFiller filler(silent, 80);
  Channels channels(silent);
  ASSERT_TRUE(HangOnTheFirstOfTwoRequests(channels, silent, 5000, 10));
  vistrel::channels::RequestWorker& worker = channels.state().ptz;
  std::this_thread::sleep_for(50ms);  // well into the connect
  const Clock::time_point start = Clock::now();
  worker.Stop();
  EXPECT_LT(Clock::now() - start, 2500ms);
  EXPECT_EQ(worker.Queued(), 0u);
}

TEST(PtzWorker, TargetAddressKeepsNineteenCharacters) {
  Channels channels(kit::test::unique_loopback_address());
  vistrel::channels::RequestWorker& worker = channels.state().ptz;
  worker.SetTarget("127.000.000.001.999.extra", 80);  // cut, then refused as an address
  worker.Enqueue("x");
  EXPECT_TRUE(WaitUntilQueued(worker, 0));
  EXPECT_EQ(worker.Queued(), 0u);
  EXPECT_EQ(vistrel::channels::ComposeRequest("x"),
            "GET /x HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n");
}

}  // namespace
}  // namespace channels_test
