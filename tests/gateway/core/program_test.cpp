// vsgate as users run it: options, the configuration check, signals, reload
// and a device that goes away and comes back.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "gateway_fixture.h"
#include "scratch_dir.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

// Runs the gateway program as a child process against simulated cameras and judges it from
// outside: by exit codes, log text, HTTP replies, /proc entries and the connections the devices
// recorded. The helper for one-shot commands folds standard error into the output, so error
// messages can be searched like normal text. A typical longer test writes or takes a generated
// configuration, starts the gateway, waits until the cameras stream, then disturbs it with a
// signal, a fault or a new file. State changes in another process, so the tests poll against
// deadlines.
kit::test::CommandOutput Command(const std::string& args) {
  return kit::test::RunCommand(std::string(VSGATE_PATH) + " " + args + " 2>&1");
}

// Counts the connects a device has recorded, not the connections open now. A camera that was left
// alone stays at 1, while one that was restarted reaches 2 even though its first connection is
// long closed.
size_t StreamConnections(const emulator::Server& server) {
  size_t n = 0;
  for (const auto& r : server.records(emulator::Channel::stream))
    n += r.kind == emulator::Kind::connect;
  return n;
}

TEST(GatewayProgram, HelpVersionAndCheckConfig) {
  kit::test::CommandOutput r = Command("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--config", "--check-config", "--log-level", "--version", "SIGHUP"})
    EXPECT_NE(r.text.find(word), std::string::npos) << word;
  r = Command("--version");
  EXPECT_EQ(r.status, 0);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
  // the version line has to start with the program's name.
  EXPECT_EQ(r.text.rfind("vsgate ", 0), 0u) << r.text;
  // Mistakes on the command line end with status 2, while a configuration that cannot be read or
  // is wrong ends with 1, as the checks further down expect.
  EXPECT_EQ(Command("--frobnicate").status, 2);
  EXPECT_EQ(Command("--log-level loud").status, 2);
  r = Command("--log-level mqtt=loud");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.text.find("\"loud\" is no level"), std::string::npos) << r.text;

  const std::string good = WriteScratchFile(
      "good.yaml", "cameras:\n  - name: a\n    address: 10.0.0.1\n    password: hunter2\n");
  r = Command("--check-config " + good);
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find("ok, 1 camera"), std::string::npos) << r.text;

  const std::string bad =
      WriteScratchFile("bad.yaml",
                       "cameras:\n  - name: a\n    address: 10.0.0.1\n    password: "
                       "hunter2\n    audio: sometimes\n");
  r = Command("--check-config " + bad);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.text.find("bad.yaml:5:"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("true or false"), std::string::npos) << r.text;
  // The password sits on the line just above the mistake, and the report must not quote it.
  EXPECT_EQ(r.text.find("hunter2"), std::string::npos) << r.text;
  EXPECT_EQ(Command("--check-config /nonexistent/vsgate.yaml").status, 1);

  // The core's mistakes and a part's, each on its own line.
  const std::string several = WriteScratchFile(
      "several.yaml",
      "web: {session_hours: forever}\ncameras:\n  - name: a\n    adress: 10.0.0.1\n");
  r = Command("--check-config " + several);
  EXPECT_EQ(r.status, 1);
  // Two mistakes give three reports, because the misspelt "adress" also leaves the camera without
  // an address. Positions are line and column, both from 1: 1:22 is where the value "forever"
  // begins, 3:5 is the camera's "name" key after the dash, and 4:5 is the unknown key.
  for (const char* line :
       {"several.yaml:1:22: \"session_hours\"", "several.yaml:3:5: camera \"a\" needs an address",
        "several.yaml:4:5: unknown key \"adress\" in a camera (did you mean \"address\"?)"})
    EXPECT_NE(r.text.find(line), std::string::npos) << line << " in\n" << r.text;
}

// A level of one component's own: the libraries' trace lines (component
// stravo) at debug, every other component's from info up; lines about a
// camera carry it as a field.
TEST(GatewayProgram, OneComponentLogsItsDebugLinesAndTheOthersDoNot) {
  SimulatedCameras cameras(1);
  GatewayOptions options;
  options.log_level = "stravo=debug,info";
  GatewayProcess gateway(cameras, options);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  const std::string log = gateway.Log();
  EXPECT_NE(log.find(" debug stravo: "), std::string::npos) << log;
  EXPECT_NE(log.find(" camera [cam0]: "), std::string::npos) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Finding one stravo line above does not show that the other components are quiet, so each
    // debug line in the log is checked for its component.
    if (line.find(" debug ") != std::string::npos) {
      EXPECT_NE(line.find(" debug stravo: "), std::string::npos) << line;
    }
  }
}

// One camera refuses the account: its reason names the file's keys, and
// /healthz and /metrics tell the state of each.
// Every thread a camera uses is named after it (top -H, ps -L and
// /proc/PID/task/*/comm show the names), and the gateway's own parts each
// name theirs.
TEST(GatewayProgram, ThreadsAreNamedAfterTheirCameraAndTheirRole) {
  SimulatedCameras cameras(1);
  GatewayProcess gateway(cameras, {});
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
  const auto names = [&] {
    std::multiset<std::string> seen;
    const std::string tasks = "/proc/" + std::to_string(gateway.pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      // A thread may end between the directory listing and this read. The read then fails and the
      // thread is left out, instead of being counted under an empty name.
      if (std::getline(comm, name)) seen.insert(name);
    }
    return seen;
  };
  std::multiset<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  const std::vector<std::string> wanted = {"cam0",        "cam0/recv", "cam0/fetch",
                                           "cam0/events", "rtsp",      "http"};
  const auto all_there = [&] {
    for (const auto& name : wanted)
      if (seen.count(name) == 0) return false;
    return true;
  };
  // The set starts out empty, so at least one sample is taken. Sampling repeats because the
  // threads need not all exist yet when the camera first reports streaming.
  while (!all_there() && std::chrono::steady_clock::now() < deadline) {
    seen = names();
    std::this_thread::sleep_for(100ms);
  }
  std::string listed;
  for (const auto& name : seen) listed += name + " ";
  // One of each for the camera; the HTTP server's workers take the name of
  // the thread that starts them.
  for (const auto& name : wanted)
    EXPECT_EQ(seen.count(name) > 0 && (name == "http" || seen.count(name) == 1), true)
        << name << " in " << listed;
}

// A thread of vsgate: its name and how often it has slept and woken.
struct TaskSample {
  std::string name;
  long wake_ups = 0;  // voluntary context switches
};

// Reads one sample per thread from /proc, keyed by thread id and not by name, since several
// threads can share a name. Two samples can then be compared thread by thread.
std::map<std::string, TaskSample> SampleTasks(pid_t pid) {
  std::map<std::string, TaskSample> tasks;
  const std::string root = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(root)) {
    TaskSample sample;
    std::ifstream comm(task.path() / "comm");
    // A thread that has ended since the folder was listed has no readable name and gets no entry.
    if (!std::getline(comm, sample.name)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        sample.wake_ups = std::stol(line.substr(line.find(':') + 1));
    tasks[task.path().filename().string()] = sample;
  }
  return tasks;
}

// Matches on the start of the name, so "cam1" collects the thread called just that and also
// "cam1/recv" or "cam1/beat". The result keeps duplicates, which lets a caller notice a second
// thread of the same name.
std::multiset<std::string> NamesOf(const std::map<std::string, TaskSample>& tasks,
                                   const std::string& prefix) {
  std::multiset<std::string> names;
  for (const auto& [tid, task] : tasks)
    if (task.name.rfind(prefix, 0) == 0) names.insert(task.name);
  return names;
}

// In steady state a camera keeps the control's four threads and its
// supervisor whether or not someone watches it (no display thread without
// pictures to show); every client's media shares one bus thread; the HTTP
// server keeps no idle pool. A camera whose device sends nothing sleeps:
// its threads wake a few times in a few seconds, not every poll (the
// stream library's receive thread would look 15 times a second).
TEST(GatewayProgram, ACameraKeepsFewThreadsAndSleepsWhileItsDeviceSendsNothing) {
  SimulatedCameras cameras(2);
  GatewayProcess gateway(cameras, {});
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(2, 20s)) << gateway.Log();
  // The client gets a thread of its own because RunCommand returns only when ffmpeg has ended.
  // From here to the join the test uses EXPECT and no ASSERT: an early return would destroy a
  // thread that is still joinable, which terminates the whole test program. The 60 s timeout
  // bounds how long the join can take.
  std::thread client([&] {
    kit::test::RunCommand("timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i " +
                          gateway.rtsp_url("cam0") + " -t 20 -c copy -f null -");
  });
  const auto watched = [&] {
    return gateway.Get("/metrics").body.find("vsgate_rtsp_media{camera=\"cam0\"} 1") !=
           std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!watched() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(watched()) << gateway.Log();

  const auto tasks = SampleTasks(gateway.pid());
  const std::multiset<std::string> control = {"cam1", "cam1/beat", "cam1/events", "cam1/fetch",
                                              "cam1/recv"};
  // Comparing the whole multiset catches a missing thread, an extra one and a doubled one alike.
  // cam1 has no client here, cam0 has one, and the next check expects the same number of threads
  // for both.
  EXPECT_EQ(NamesOf(tasks, "cam1"), control);
  EXPECT_EQ(NamesOf(tasks, "cam0").size(), control.size()) << "a client adds no control thread";
  EXPECT_EQ(NamesOf(tasks, "rtsp/media").size(), 1u);
  EXPECT_LE(NamesOf(tasks, "http/work").size(), 4u) << "workers come with the load";

  // Nothing arrives from cam1's device now.
  cameras.server(1).UpdateFaults([](emulator::Faults& f) { f.stall_stream = true; });
  // Gives the threads a second to work off what had already arrived, so that the first sample is
  // taken with the stream at rest.
  std::this_thread::sleep_for(1s);
  const auto before = SampleTasks(gateway.pid());
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(4s);
  const auto after = SampleTasks(gateway.pid());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  long wake_ups = 0;
  std::string each;
  for (const auto& [tid, task] : after) {
    auto was = before.find(tid);
    // A thread that started between the two samples has no earlier count to subtract, so it is
    // skipped.
    if (task.name.rfind("cam1", 0) != 0 || was == before.end()) continue;
    wake_ups += task.wake_ups - was->second.wake_ups;
    each += task.name + " " + std::to_string(task.wake_ups - was->second.wake_ups) + "; ";
  }
  // The limit is for cam1's threads together, not for each one: over the 4 s between the samples
  // they may wake fewer than 8 times in total. The elapsed time is measured because a sleep can
  // last longer than asked.
  EXPECT_LT(wake_ups / seconds, 2.0) << each;
  client.join();
}

TEST(GatewayProgram, ACameraThatRefusesTheLoginLeavesTheGatewayDegradedAndSaysWhichKeyToCheck) {
  SimulatedCameras cameras(2);
  GatewayProcess gateway(cameras, {});
  std::string yaml = cameras.CamerasYaml();
  const std::string right = "password: " + cameras.server(0).options().password + "\n";
  // Only the first match is replaced, so the second camera keeps its working password even if both
  // entries read the same. The checks below rely on that: the first camera is refused and the
  // second one streams.
  yaml.replace(yaml.find(right), right.size(), "password: not-the-one\n");
  gateway.WriteConfig(yaml);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  std::string reason;
  ASSERT_TRUE(gateway.WaitForCameras(
      [&](const nlohmann::json& j) {
        // Kept outside the lambda so that the text from the last poll can still be examined once
        // the wait is over.
        reason = j["cameras"][0].value("reason", "");
        return reason.find("login refused") != std::string::npos &&
               j["cameras"][1]["state"] == "streaming";
      },
      20s))
      << gateway.Log();
  // The reason has to speak in terms of the configuration file, where the key is "password". An
  // environment variable or a command option such as --user would mean nothing to someone who
  // edits that file.
  EXPECT_NE(reason.find("\"password\""), std::string::npos) << reason;
  EXPECT_EQ(reason.find("VS_PASSWORD"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("--user"), std::string::npos) << reason;

  const HttpReply health = gateway.Get("/healthz");
  // Degraded is told in the body only. The HTTP status stays 200 while one camera of the two
  // streams.
  EXPECT_EQ(health.status, 200);
  const nlohmann::json h = health.json();
  EXPECT_EQ(h["status"], "degraded") << health.body;
  EXPECT_EQ(h["cameras"], 2) << health.body;
  EXPECT_EQ(h["streaming"], 1) << health.body;
  EXPECT_EQ(h["states"]["streaming"], 1) << health.body;
  EXPECT_TRUE(h["parts"].is_object()) << health.body;

  // Every state has its series, 1 for the current one.
  const std::string metrics = gateway.Get("/metrics").body;
  for (const char* state : {"connecting", "streaming", "reconnecting", "failed", "stopped"})
    EXPECT_NE(metrics.find("vsgate_camera_state{camera=\"cam1\",state=\"" + std::string(state) +
                           "\"} " + (std::string(state) == "streaming" ? "1" : "0")),
              std::string::npos)
        << state << "\n"
        << metrics;
  EXPECT_NE(metrics.find("vsgate_camera_state{camera=\"cam0\",state=\"streaming\"} 0"),
            std::string::npos)
      << metrics;
}

TEST(GatewayProgram, SigtermWhileStreamingEndsCleanlyWithinTwoSecondsAndClosesEveryConnection) {
  SimulatedCameras cameras(3, [](int, emulator::Options& o) { o.event_interval_ms = 200; });
  GatewayProcess gateway(cameras, {});
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(3, 20s)) << gateway.Log();
  // Streaming alone does not show that the event connections are up. Waiting for them makes the
  // zero counts after the exit mean that connections were closed, not that they were never opened.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cameras.server(i).WaitForEventConnections(1, 5s));

  const auto asked = std::chrono::steady_clock::now();
  gateway.Signal(SIGTERM);
  const auto status = gateway.WaitForExit(2s);
  ASSERT_TRUE(status.has_value()) << "still running 2 s after SIGTERM\n" << gateway.Log();
  EXPECT_EQ(*status, 0) << gateway.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  for (int i = 0; i < 3; ++i) {
    // The process can be gone before the simulated device has noticed the closed sockets, so each
    // device gets up to 2 s for its counts to drop to zero.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while ((cameras.server(i).stream_clients() > 0 || cameras.server(i).event_connections() > 0) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cameras.server(i).stream_clients(), 0) << i;
    EXPECT_EQ(cameras.server(i).event_connections(), 0) << i;
  }
  const std::string log = gateway.Log();
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find(cameras.server(0).options().password + "\n"), std::string::npos);
}

// A second gateway configured for a port the first one holds ends at start
// naming the address and the system's reason; the first keeps every client.
TEST(GatewayProgram, APortInUseIsRefusedWithTheSystemsReason) {
  SimulatedCameras cameras(1);
  GatewayProcess first(cameras, {});
  std::string why;
  ASSERT_TRUE(first.Start(why)) << why;
  struct Clash {
    const char* part;
    int http_port;
    int rtsp_port;
    std::string url;
  };
  // Each case puts one port on a port the first gateway holds and gives the other a different
  // number, so the error must name the part that clashed. The expected addresses spell out 8080
  // and 8554, which ties them to the ports the first gateway listens on.
  const std::vector<Clash> clashes = {
      {"http", first.http_port(), 8555, "http://" + first.host() + ":8080/"},
      {"rtsp", 8081, first.rtsp_port(), "rtsp://" + first.host() + ":8554/"},
  };
  for (const auto& clash : clashes) {
    GatewayOptions options;
    options.host = first.host();
    options.http_port = clash.http_port;
    options.rtsp_port = clash.rtsp_port;
    GatewayProcess second(cameras, options);
    std::string ignored;
    // The result is ignored because this start is meant to fail. The exit status and the log
    // decide the test.
    second.Start(ignored);
    const auto status = second.WaitForExit(10s);
    ASSERT_TRUE(status.has_value()) << clash.part << " clash did not end it\n" << second.Log();
    EXPECT_EQ(*status, 1) << second.Log();
    std::string log = second.Log();
    // The system's reason may begin with a capital letter, so the whole log is lowered before the
    // search. The texts searched for must therefore be in lower case too.
    std::transform(log.begin(), log.end(), log.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(log.find(std::string("error ") + clash.part + ": cannot listen on " + clash.url),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("address already in use"), std::string::npos) << log;
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(first.Get("/api/cameras").status, 200) << i;
}

// Under systemd's LoadCredential= the password arrives in the service's
// credentials folder; a relative password_file names it there.
TEST(GatewayProgram, ARelativePasswordFileIsReadFromTheServicesCredentials) {
  SimulatedCameras cameras(1, [](int, emulator::Options& o) { o.password = "from-credential"; });
  const std::string credentials = kit::test::scratch_dir() + "/credentials-" + cameras.address(0);
  std::filesystem::create_directories(credentials);
  // The temporary stream closes at the end of this statement, so the password is on disk before
  // the gateway looks for it.
  std::ofstream(credentials + "/door.secret") << "from-credential\n";
  GatewayOptions options;
  // Set for this gateway process only. The configuration check below runs without it, which is why
  // the same file is refused there and accepted here.
  options.environment = {{"CREDENTIALS_DIRECTORY", credentials}};
  GatewayProcess gateway(cameras, options);
  gateway.WriteConfig("cameras:\n  - name: door\n    address: " + cameras.address(0) +
                      "\n    user: " + cameras.server(0).options().user +
                      "\n    password_file: door.secret\n");

  // Outside the service the name is relative to the working folder.
  const kit::test::CommandOutput outside = Command("--check-config " + gateway.config_path());
  EXPECT_EQ(outside.status, 1) << outside.text;
  EXPECT_NE(outside.text.find("cannot read \"door.secret\""), std::string::npos) << outside.text;

  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  EXPECT_TRUE(gateway.WaitForStreaming(1, 20s)) << gateway.Log();
}

TEST(GatewayProgram, ReloadStartsAndStopsOnlyTheCamerasThatChangedAndRefusesABrokenFile) {
  SimulatedCameras cameras(3);
  GatewayProcess gateway(cameras, {});
  // Start with cam0 and cam1 only.
  const std::string all = cameras.CamerasYaml();
  // Cuts the text just before cam2's entry, which keeps the "cameras:" line. The later versions
  // start at cam1's entry and have to put that line back in front.
  const std::string first_two = all.substr(0, all.find("  - name: cam2"));
  gateway.WriteConfig(first_two);
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(2, 20s)) << gateway.Log();
  EXPECT_EQ(StreamConnections(cameras.server(1)), 1u);

  // cam0 goes, cam2 comes, cam1 stays as it is.
  gateway.WriteConfig("cameras:\n" + all.substr(all.find("  - name: cam1")));
  // The new file is written before the signal, since the signal is what makes the gateway read it.
  gateway.Signal(SIGHUP);
  ASSERT_TRUE(gateway.WaitForCameras(
      [](const nlohmann::json& j) {
        std::set<std::string> streaming;
        for (const auto& c : j["cameras"])
          if (c["state"] == "streaming") streaming.insert(c["name"].get<std::string>());
        // The size check shows that cam0 has left the list, and the set shows that both remaining
        // cameras stream. Either one alone would also accept a half-finished reload.
        return j["cameras"].size() == 2 && streaming == std::set<std::string>{"cam1", "cam2"};
      },
      20s))
      << gateway.Log();
  EXPECT_EQ(StreamConnections(cameras.server(1)), 1u) << "cam1 was restarted";
  EXPECT_EQ(cameras.server(0).stream_clients(), 0);

  // cam2 changes (the last entry gets an option): it restarts, cam1 does not.
  ASSERT_EQ(StreamConnections(cameras.server(2)), 1u);
  gateway.WriteConfig("cameras:\n" + all.substr(all.find("  - name: cam1")) +
                      "    timeout_ms: 4000\n");
  gateway.Signal(SIGHUP);
  const auto restarted = std::chrono::steady_clock::now() + 20s;
  // Waits on the device's connection count and not on the camera's state, because right after the
  // signal cam2 may still report streaming from its old connection.
  while (StreamConnections(cameras.server(2)) < 2 && std::chrono::steady_clock::now() < restarted)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(StreamConnections(cameras.server(2)), 2u) << gateway.Log();
  EXPECT_TRUE(gateway.WaitForStreaming(2, 20s)) << gateway.Log();
  EXPECT_EQ(StreamConnections(cameras.server(1)), 1u) << "cam1 was restarted";

  // A broken file is refused; everything keeps running.
  gateway.WriteConfig("cameras:\n  - name: cam1\n    audio: loud\n");
  gateway.Signal(SIGHUP);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (gateway.Log().find("reload refused") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(gateway.Log().find("reload refused"), std::string::npos) << gateway.Log();
  // The refused file lists only cam1, so two cameras still streaming shows that no part of it was
  // applied.
  EXPECT_TRUE(gateway.WaitForStreaming(2, 2s));
  EXPECT_TRUE(gateway.running());
}

TEST(GatewayProgram, ADeviceThatDisappearsIsReconnectedWhenItReturns) {
  SimulatedCameras cameras(2);
  GatewayProcess gateway(cameras, {});
  std::string why;
  ASSERT_TRUE(gateway.Start(why)) << why;
  ASSERT_TRUE(gateway.WaitForStreaming(2, 20s)) << gateway.Log();

  cameras.server(0).Stop();
  // Gives false when cam0 is not listed at all. The wait for "not streaming" below would therefore
  // also end if the camera vanished from the reply, but the wait after the device's return needs
  // it listed again.
  auto state_of_cam0 = [&](const nlohmann::json& j, const std::string& state) {
    for (const auto& c : j["cameras"])
      if (c["name"] == "cam0") return c["state"] == state;
    return false;
  };
  ASSERT_TRUE(gateway.WaitForCameras(
      [&](const nlohmann::json& j) { return !state_of_cam0(j, "streaming"); }, 90s))
      << gateway.Log();
  cameras.server(0).Start();
  // The reconnect counter is checked along with the state, so a stream that had never been
  // interrupted could not pass for one that came back.
  ASSERT_TRUE(gateway.WaitForCameras(
      [&](const nlohmann::json& j) {
        for (const auto& c : j["cameras"])
          if (c["name"] == "cam0")
            return c["state"] == "streaming" && c["counters"]["reconnects"] >= 1;
        return false;
      },
      30s))
      << gateway.Log();
  // Covers the other camera as well, whose device was never stopped.
  EXPECT_TRUE(gateway.WaitForStreaming(2, 1s));
}

}  // namespace
}  // namespace kit::gateway::test
