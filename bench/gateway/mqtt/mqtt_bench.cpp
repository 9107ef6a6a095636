// vsgate on MQTT, measured end to end with real parts: simulated cameras,
// vsgate as a program, mosquitto, and mosquitto_sub as the subscriber whose
// receive times count.
//   event latency   device line -> subscriber, one camera, p50/p99
//   throughput      64 cameras bursting through one gateway, events/s
//   broker outage   broker back -> gateway online, queued events delivered
//   failover        SIGKILL -> will seen; restart -> online, first event
// Prints a Markdown section (and writes it to --out FILE).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "bench_figures.h"
#include "gateway_fixture.h"
#include "mosquitto_broker.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using kit::bench::Fixed;
using kit::bench::Percentile;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::GatewayProcess;
using kit::gateway::test::SimulatedCameras;
using kit::test::MosquittoBroker;
using kit::test::Subscriber;
using nlohmann::json;

// Wall-clock seconds since the epoch, because the results are subtracted from the receive times of
// messages, which come from another process. Both sides have to use the same clock; a steady clock
// would not compare.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `id` appears in the status topic the scenarios wait for: "bench" gives
// vistrel/gateway/bench/status. RTSP and the snapshots on motion are switched off so that they do
// not add work to the event path being timed.
GatewayOptions MqttOptions(const MosquittoBroker& broker, const std::string& id,
                           int keepalive = 5) {
  GatewayOptions o;
  o.extra_sections =
      kit::test::GatewayMqttSection(broker, id, keepalive, "  snapshot_on_motion: false\n");
  o.rtsp_extra = "  enabled: false\n";
  o.log_level = "warning";
  return o;
}

// The camera index is ignored, so all cameras of a scenario are alike, and their video is kept
// light because the events are what is measured.
void SmallStream(int, emulator::Options& o) {
  o.resolution = 6;
  o.frame_rate = 5;
  o.key_interval = 10;
  o.audio = false;
  o.keep_records = false;
}

// Throws instead of exiting, so the scenario's gateway, cameras and broker are destroyed on the
// way to main, which then removes the scratch directory.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Sends one line at a time and waits for its message before the next, so no event queues behind
// another. The line's number comes back as "region", which ties each message to its own line.
std::string Latency(int count) {
  MosquittoBroker broker;
  broker.Start();
  SimulatedCameras cameras(1, SmallStream);
  GatewayProcess gateway(cameras, MqttOptions(broker, "bench"));
  std::string why;
  Require(gateway.Start(why) && gateway.WaitForStreaming(1, 30s), "vsgate did not stream: " + why);
  Subscriber s(broker, "vistrel/cam0/event");
  // Time for the subscription to take effect; an event published before that could be missed.
  std::this_thread::sleep_for(500ms);
  std::vector<double> ms;
  for (int i = 1; i <= count; ++i) {
    // Taken before the line is sent, so the latency includes handing it to the camera's
    // connection.
    const double sent = Now();
    cameras.server(0).SendEvent("MOTION " + std::to_string(i) + "\r\n");
    const auto got = s.WaitFor(
        "vistrel/cam0/event", [i](const std::string& p) { return json::parse(p)["region"] == i; },
        5s);
    Require(got.has_value(), "event " + std::to_string(i) + " did not arrive");
    ms.push_back((got->time - sent) * 1000);
    std::this_thread::sleep_for(20ms);
  }
  // For 200 lines p50 is index 0.5 * 199 + 0.5 = 100 of the sorted times, and p99 is 0.99 * 199 +
  // 0.5 = 197.51, cut to 197, the third largest.
  return "| event latency, device line -> subscriber (" + std::to_string(count) +
         " lines, one camera) | p50 " + Fixed(Percentile(ms, 0.5)) + " ms, p99 " +
         Fixed(Percentile(ms, 0.99)) + " ms, max " +
         Fixed(*std::max_element(ms.begin(), ms.end())) + " ms |\n";
}

// One sending thread per camera makes the bursts overlap. Messages that fail to arrive do not fail
// the run; the row shows how many of the total came.
std::string Throughput(int camera_count, int lines_each) {
  MosquittoBroker broker;
  broker.Start();
  SimulatedCameras cameras(camera_count, SmallStream);
  GatewayProcess gateway(cameras, MqttOptions(broker, "bench"));
  std::string why;
  Require(gateway.Start(why) && gateway.WaitForStreaming(static_cast<size_t>(camera_count), 60s),
          "vsgate did not stream: " + why);
  Subscriber s(broker, "vistrel/+/event");
  std::this_thread::sleep_for(1s);
  const double start = Now();
  std::vector<std::thread> senders;
  for (int c = 0; c < camera_count; ++c)
    senders.emplace_back([&, c] {
      for (int i = 1; i <= lines_each; ++i)
        cameras.server(c).SendEvent("MOTION " + std::to_string(i) + "\r\n");
    });
  for (auto& t : senders) t.join();
  // 64 cameras with 100 lines each make 6400 expected messages.
  const size_t total = static_cast<size_t>(camera_count * lines_each);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Ends when enough messages are in or after 120 s. The count does not look at which lines they
  // belong to.
  while (s.received().size() < total && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const auto got = s.received();
  double last = start;
  // The end is the latest receive time, not the moment this loop noticed it, so the 50 ms polling
  // does not distort the rate. 6400 messages in 1.6 s would print as 4000 events/s.
  for (const auto& m : got) last = std::max(last, m.time);
  const double seconds = last - start;
  return "| events through one gateway, " + std::to_string(camera_count) + " cameras bursting " +
         std::to_string(lines_each) + " lines each | " + std::to_string(got.size()) + " of " +
         std::to_string(total) + " in " + Fixed(seconds, 2) +
         " s = " + Fixed(static_cast<double>(got.size()) / seconds, 0) +
         " events/s (each camera's event channel reads at most one line per 10 ms) |\n";
}

// Lets a subscriber see the gateway online, stops the broker, sends 20 lines while it is down,
// then times their delivery from the broker's return. The gateway keeps running throughout, so it
// is what has to hold the events.
std::string Outage(std::chrono::milliseconds outage) {
  MosquittoBroker broker({.address = "", .persistent = true});
  broker.Start();
  SimulatedCameras cameras(1, SmallStream);
  GatewayProcess gateway(cameras, MqttOptions(broker, "bench"));
  std::string why;
  Require(gateway.Start(why) && gateway.WaitForStreaming(1, 30s), "vsgate did not stream: " + why);
  auto s = std::make_unique<Subscriber>(broker, "vistrel/#", "bench-recorder");
  Require(s->WaitFor("vistrel/gateway/bench/status", "online", 10s).has_value(), "no status");
  s.reset();
  broker.Stop();
  const int queued = 20;
  for (int i = 1; i <= queued; ++i) {
    cameras.server(0).SendEvent("MOTION " + std::to_string(i) + "\r\n");
    // Spreads the lines over the whole outage: 2 s / 20 is one every 100 ms, 10 s / 20 one every
    // 500 ms.
    std::this_thread::sleep_for(outage / queued);
  }
  broker.Start();
  const double back = Now();
  // Uses the same name as the first subscriber, so that a session the broker has kept under it
  // applies again.
  s = std::make_unique<Subscriber>(broker, "vistrel/#", "bench-recorder");
  // Region 20 is the last line sent, so the number here has to change together with `queued`.
  const auto last = s->WaitFor(
      "vistrel/cam0/event", [](const std::string& p) { return json::parse(p)["region"] == 20; },
      60s);
  Require(last.has_value(), "queued events did not arrive");
  size_t events = 0;
  double online = 0;
  for (const auto& m : s->received()) {
    // Counts messages and not distinct lines, so a repeated delivery can bring this above 20.
    events += m.topic == "vistrel/cam0/event";
    if (m.topic == "vistrel/cam0/availability" && m.payload == "online" && !m.retained &&
        online == 0)
      online = m.time;
  }
  return "| broker outage of " + Fixed(static_cast<double>(outage.count()) / 1000, 0) +
         " s (persistent broker) | broker back -> last of " + std::to_string(queued) +
         " queued events " + Fixed(last->time - back, 2) + " s; " + std::to_string(events) +
         " event messages (repeats included) |\n";
}

// Times three things in a row on one broker and subscriber: a killed gateway, its restart, and a
// gateway frozen and released. The subscriber keeps the messages of the earlier parts, so the
// later waits filter by time.
std::string Failover() {
  MosquittoBroker broker;
  broker.Start();
  SimulatedCameras cameras(1, SmallStream);
  constexpr int kKeepalive = 5;
  auto gateway =
      std::make_unique<GatewayProcess>(cameras, MqttOptions(broker, "bench", kKeepalive));
  std::string why;
  Require(gateway->Start(why) && gateway->WaitForStreaming(1, 30s),
          "vsgate did not stream: " + why);
  Subscriber s(broker, "vistrel/#");
  Require(s.WaitFor("vistrel/gateway/bench/status", "online", 10s).has_value(), "no status");
  const double killed = Now();
  // A killed process sends no MQTT DISCONNECT, but the kernel closes its socket, so the broker can
  // publish the will without waiting for the keepalive to run out.
  gateway->Signal(SIGKILL);
  const auto will = s.WaitFor("vistrel/gateway/bench/status", "offline", 30s);
  Require(will.has_value(), "no will");
  // The old object goes before a new one with the same id is made.
  gateway.reset();
  gateway = std::make_unique<GatewayProcess>(cameras, MqttOptions(broker, "bench", kKeepalive));
  // Taken before Start, so the recovery figures include the start of the program.
  const double restarted = Now();
  Require(gateway->Start(why), why);
  // The time condition leaves out the "online" that the first gateway published for the same
  // topic.
  const auto online = s.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "vistrel/cam0/availability" && m.payload == "online" &&
               m.time > restarted;
      },
      30s);
  std::optional<Subscriber::Received> event;
  // A line sent before the gateway listens to the camera again may be lost, so the same line is
  // repeated about every 100 ms until one message comes through. The first to arrive gives the
  // time of recovery.
  while (!event && Now() - restarted < 30) {
    cameras.server(0).SendEvent("MOTION 77\r\n");
    event = s.WaitFor(
        "vistrel/cam0/event", [](const std::string& p) { return json::parse(p)["region"] == 77; },
        100ms);
  }
  Require(online && event, "no recovery");
  // A hung gateway (or a host cut off) keeps its socket: only the keepalive tells.
  Require(gateway->WaitForStreaming(1, 30s), "vsgate did not stream again");
  const double frozen = Now();
  gateway->Signal(SIGSTOP);
  // Without the time condition the "offline" from the SIGKILL above would match at once.
  const auto frozen_will = s.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "vistrel/gateway/bench/status" && m.payload == "offline" &&
               m.time > frozen;
      },
      30s);
  // Comes before the check so that the process is running again even when the check throws and the
  // gateway is taken down.
  gateway->Signal(SIGCONT);
  Require(frozen_will.has_value(), "no will for the frozen gateway");
  // Measured from the arrival of the will, as SIGCONT follows directly after it; the time
  // condition passes over the "online" from before the freeze.
  const auto thawed = s.WaitFor(
      [&](const Subscriber::Received& m) {
        return m.topic == "vistrel/gateway/bench/status" && m.payload == "online" &&
               m.time > frozen_will->time;
      },
      60s);
  Require(thawed.has_value(), "the frozen gateway did not come back");
  // The bound in the row is 5 * 1.5 = 7.5 s, or up to 13.5 s with the broker's check interval. The
  // broker counts from the last packet it received, which can be earlier than the SIGSTOP, so the
  // measured time may be somewhat shorter.
  return "| failover, keepalive " + std::to_string(kKeepalive) +
         " s | SIGKILL -> will \"offline\" " + Fixed(will->time - killed, 2) +
         " s (the socket closes with the process); restart -> camera online " +
         Fixed(online->time - restarted, 2) + " s, first event " +
         Fixed(event->time - restarted, 2) + " s; SIGSTOP -> will " +
         Fixed(frozen_will->time - frozen, 2) + " s (1.5 x keepalive = " + Fixed(kKeepalive * 1.5) +
         " s, plus up to 6 s: mosquitto 2.0 checks keepalives every 6 s); SIGCONT -> online again " +
         Fixed(thawed->time - frozen_will->time, 2) + " s |\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--out") out = argv[i + 1];
  kit::test::enter_scratch_dir();
  std::ostringstream report;
  report << "| scenario | result |\n|---|---|\n";
  // Each scenario builds its own broker, cameras and gateway and destroys them before it returns,
  // so none inherits messages or sessions from the one before.
  try {
    report << Latency(200) << std::flush;
    report << Throughput(64, 100);
    // The left side of << is evaluated first, so the 2 s outage is over before the 10 s one
    // begins.
    report << Outage(2s) << Outage(10s);
    report << Failover();
  } catch (const std::exception& e) {
    // When a scenario fails, the rows already collected are not printed; the message and exit code
    // 1 are the whole result.
    std::cerr << "mqtt_bench: " << e.what() << "\n";
    kit::test::remove_scratch_dir();
    return 1;
  }
  kit::test::remove_scratch_dir();
  std::cout << report.str();
  if (!out.empty()) std::ofstream(out) << report.str();
  return 0;
}
