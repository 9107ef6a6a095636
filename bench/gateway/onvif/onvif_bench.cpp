// vsgate's ONVIF devices measured with real parts: simulated cameras, vsgate
// as a program, the bench's own SOAP and WS-Discovery clients.
//   discovery     one Probe -> every camera's ProbeMatch, 64 cameras against 1
//   latency       GetProfiles and GetStreamUri under 50 concurrent clients,
//                 against GetSystemDateAndTime (no login, no camera) alike
//   idle events   vsgate's CPU with a pull-point subscription per camera
//                 that nobody pulls, against none
// Prints a Markdown section (and writes it to --out FILE).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "bench_figures.h"
#include "command_output.h"
#include "gateway_fixture.h"
#include "loopback.h"
#include "onvif/credentials.h"
#include "scratch_dir.h"
#include "soap_client.h"

namespace {

using namespace std::chrono_literals;
using kit::bench::Fixed;
using kit::bench::Percentile;
using kit::gateway::onvif::test::Envelope;
using kit::gateway::onvif::test::Post;
using kit::gateway::onvif::test::SoapAnswer;
using kit::gateway::onvif::test::Token;
using kit::gateway::test::GatewayOptions;
using kit::gateway::test::GatewayProcess;
using kit::gateway::test::SimulatedCameras;
using Clock = std::chrono::steady_clock;

// Camera c answers at this port plus c: IdleRow counts up from it once per camera, and Load uses
// the first four ports. OnvifOptions hands the same number to vsgate, so both sides follow this
// constant.
constexpr int kBasePort = 18000;
// Has to match the user and password that OnvifOptions writes into the configuration; the two are
// separate literals, so change them together.
const Token kLogin{"nvr", "onvif-secret", "", ""};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The exception ends the whole bench: main catches it, removes the scratch directory and returns
// 1. Locals such as a Running are destroyed on the way out.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void SmallStream(int i, emulator::Options& o) {
  o.resolution = 6;
  o.frame_rate = 5;
  o.key_interval = 10;
  o.audio = false;
  o.keep_records = false;
  char mac[32];
  // The index fills the last two bytes, so each camera has an address of its own up to index
  // 65535. Camera 63 ends in 00-3F, and camera 300 would end in 01-2C (300 / 256 = 1, 300 % 256 =
  // 44).
  std::snprintf(mac, sizeof mac, "00-0A-0B-0C-%02X-%02X", i / 256, i % 256);
  o.mac = mac;
}

GatewayOptions OnvifOptions(const std::string& host, bool discovery) {
  GatewayOptions o;
  o.host = host;
  // This is YAML, so the leading spaces inside the strings carry the nesting. The 4 for
  // subscriptions is also the number IdleRow opens on each camera; raise both together.
  o.extra_sections =
      "onvif:\n  base_port: " + std::to_string(kBasePort) +
      "\n  discovery: " + (discovery ? "true" : "false") + "\n  interface: " + host +
      "\n  subscriptions: 4\n  users:\n    - user: nvr\n      password: onvif-secret\n";
  o.log_level = "warning";
  return o;
}

// Members are destroyed in reverse order, so the gateway goes first, while the cameras it was
// constructed from still exist. Keep this order.
struct Running {
  std::unique_ptr<SimulatedCameras> cameras;
  std::unique_ptr<GatewayProcess> gateway;
};

// Returns only once all `count` cameras stream, so no row times the start-up. A failed start or 60
// seconds without every stream throws, with the gateway's log in the second message.
Running StartGateway(int count, const std::string& host, bool discovery) {
  Running r;
  r.cameras = std::make_unique<SimulatedCameras>(count, SmallStream);
  r.gateway = std::make_unique<GatewayProcess>(*r.cameras, OnvifOptions(host, discovery));
  std::string why;
  Require(r.gateway->Start(why), "vsgate did not start: " + why);
  Require(r.gateway->WaitForStreaming(static_cast<size_t>(count), 60s),
          "the cameras did not stream: " + r.gateway->Log());
  return r;
}

// ---- discovery --------------------------------------------------------------

std::string ProbeText(int n) {
  // The number in the MessageID is what ties an answer to its round: ProbeRound looks for it in
  // each datagram it receives, so the "bench-" prefix must be the same in both places.
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header><a:MessageID>urn:uuid:bench-" +
         std::to_string(n) +
         "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
         "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
         "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></s:Envelope>";
}

// Time from one Probe to the last of `expected` ProbeMatches; <0 when some did not come.
double ProbeRound(int n, int expected, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  // The port is left at zero, so the system picks a free one. The probe leaves from it, and the
  // answers sent back to its source arrive on this same socket.
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  in_addr interface {};
  inet_pton(AF_INET, from.c_str(), &interface);
  // Picks the interface the multicast leaves by, through its address, instead of leaving the
  // choice to the routing table.
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(3702);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  const std::string probe = ProbeText(n);
  const auto start = Clock::now();
  sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  int got = 0;
  char buffer[65536];
  double last = -1;
  // The round ends at the last expected answer or after 3 seconds. The 100 ms poll keeps the
  // deadline checked even when nothing arrives, so a short round overruns by about that much at
  // most.
  while (got < expected && Clock::now() - start < 3s) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
    if (size <= 0) continue;
    // Drops late answers to earlier probes. The closing "<" of the element is part of the search,
    // since otherwise "bench-1" would also match an answer to "bench-12".
    if (std::string(buffer, static_cast<size_t>(size)).find("bench-" + std::to_string(n) + "<") ==
        std::string::npos)
      continue;
    ++got;
    last = Ms(Clock::now() - start);
  }
  close(fd);
  return got == expected ? last : -1;
}

std::string DiscoveryRow(int count) {
  // Multicast on this namespace's loopback (the bench runs in one of its own).
  kit::test::RunCommand("ip link set lo multicast on; ip route add 224.0.0.0/4 dev lo 2>/dev/null");
  const std::string host = "127.0.0.1";
  Running r = StartGateway(count, host, true);
  std::this_thread::sleep_for(1s);  // the Hellos out of the way
  std::vector<double> times;
  int lost = 0;
  for (int n = 0; n < 30; ++n) {
    const double t = ProbeRound(n, count, host);
    // A round that misses an answer has no time to report. It is counted apart, so the percentiles
    // describe complete rounds only.
    if (t < 0) {
      ++lost;
    } else {
      times.push_back(t);
    }
  }
  return std::to_string(count) + " cameras: last ProbeMatch p50 " +
         Fixed(Percentile(times, 0.5), 2) + " ms, p99 " + Fixed(Percentile(times, 0.99), 2) +
         " ms (" + std::to_string(lost) + " of 30 probes short of an answer)";
}

// ---- latency under concurrent clients ----------------------------------------

struct Latency {
  double p50 = 0, p99 = 0, per_second = 0;
  int failures = 0;
};

// Each client is a thread that sends its next request only after the last one was answered, so the
// load adapts to the server's speed: `clients` requests at most are under way at once.
Latency Load(const std::string& host, int clients, int per_client, const std::string& path,
             const std::string& body, bool login) {
  // Sized before any thread starts and not resized after, and each thread appends only to its own
  // inner vector. That is why no lock is needed; only the failure count is shared, and it is
  // atomic.
  std::vector<std::vector<double>> each(static_cast<size_t>(clients));
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; i < per_client; ++i) {
        SoapAnswer a;
        const auto t0 = Clock::now();
        // Spreads the clients over four cameras, so the caller must run at least four. With 50
        // clients the first two ports get 13 each and the other two get 12.
        Post(host, kBasePort + c % 4, path, Envelope(body, login ? kLogin : Token{}), a);
        each[static_cast<size_t>(c)].push_back(Ms(Clock::now() - t0));
        // A failed request is counted here, but its time is already among the samples, so it
        // weighs on the percentiles and the request rate too.
        if (a.status != 200) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : each) all.insert(all.end(), v.begin(), v.end());
  return {Percentile(all, 0.5), Percentile(all, 0.99), static_cast<double>(all.size()) / seconds,
          failures.load()};
}

std::string LatencyRows() {
  const std::string host = kit::test::unique_loopback_address();
  Running r = StartGateway(4, host, false);
  const std::string media = "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"";
  struct Row {
    const char* name;
    const char* path;
    std::string body;
    bool login;
  } rows[] = {
      {"GetSystemDateAndTime (baseline: no login, no camera)", "/onvif/device_service",
       "<tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>", false},
      {"GetProfiles", "/onvif/media_service", "<trt:GetProfiles " + media + "/>", true},
      {"GetStreamUri", "/onvif/media_service",
       "<trt:GetStreamUri " + media +
           "><trt:ProfileToken>mpeg4</trt:ProfileToken></trt:GetStreamUri>",
       true},
  };
  Load(host, 4, 5, rows[1].path, rows[1].body, true);  // warm: the settings read once
  std::ostringstream out;
  double base = 0;
  for (const auto& row : rows) {
    const Latency l = Load(host, 50, 40, row.path, row.body, row.login);
    // The first row sets the baseline for the others, so GetSystemDateAndTime has to stay first.
    // With a baseline of 2 ms, a later p50 of 5 ms prints as 2.5x.
    if (base == 0) base = l.p50;
    out << "| " << row.name << ", 50 clients x 40 over 4 cameras | p50 " << Fixed(l.p50, 2)
        << " ms (" << Fixed(l.p50 / base, 1) << "x baseline), p99 " << Fixed(l.p99, 2) << " ms, "
        << Fixed(l.per_second, 0) << " requests/s, " << l.failures << " failed |\n";
  }
  return out.str();
}

// ---- idle subscriptions -------------------------------------------------------

pid_t PidOf(const std::string& config) {
  // The kernel separates the arguments in cmdline with NUL bytes: the first getline takes the
  // program's name, and the remainder holds its arguments. Matching the configuration path as well
  // tells this vsgate from another one running on the machine. Entries that are not processes
  // yield empty text and match nothing.
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string line;
    std::getline(in, line, '\0');
    std::string rest((std::istreambuf_iterator<char>(in)), {});
    if (line.find("vsgate") != std::string::npos && rest.find(config) != std::string::npos)
      found = std::atoi(e->d_name);
  }
  closedir(proc);
  return found;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The program's name, in parentheses, may itself hold spaces or brackets, so counting starts
  // after the last ")". The text then begins at field 3; skipping 11 fields leaves 14 and 15, the
  // user and system time in clock ticks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The result is a share of one core, so several busy threads can exceed 100. Time comes in whole
// ticks: at 100 ticks a second, one tick over 10 seconds is 0.1 %.
double CpuPercentOver(pid_t pid, std::chrono::seconds window) {
  const double before = CpuSeconds(pid);
  std::this_thread::sleep_for(window);
  return 100 * (CpuSeconds(pid) - before) / static_cast<double>(window.count());
}

std::string IdleRow(int cameras) {
  const std::string host = kit::test::unique_loopback_address();
  Running r = StartGateway(cameras, host, false);
  const pid_t pid = PidOf(r.gateway->config_path());
  Require(pid > 0, "vsgate's process not found");
  std::this_thread::sleep_for(2s);
  // The baseline comes from the same process, before any subscription exists, so the streaming
  // work is in both figures and the difference is down to the subscriptions.
  const double none = CpuPercentOver(pid, 10s);
  for (int c = 0; c < cameras; ++c)
    for (int k = 0; k < 4; ++k) {
      SoapAnswer a;
      // The ten minutes asked for outlast the settling second and the 10-second window, so the
      // subscriptions are not due to expire while being measured.
      Post(
          host, kBasePort + c, "/onvif/events_service",
          Envelope(
              "<tev:CreatePullPointSubscription xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">"
              "<tev:InitialTerminationTime>PT10M</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
              kLogin),
          a);
      Require(a.status == 200, "no subscription: " + a.text);
    }
  std::this_thread::sleep_for(1s);
  const double with = CpuPercentOver(pid, 10s);
  return "| " + std::to_string(cameras * 4) + " idle pull-point subscriptions (4 per camera, " +
         std::to_string(cameras) + " cameras), vsgate's CPU over 10 s | " + Fixed(with, 2) +
         " % of a core, against " + Fixed(none, 2) + " % without them (ratio " +
         Fixed(none > 0 ? with / none : 0, 2) + ") |\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  // The bound leaves room for a value, so a trailing --out without one is ignored. If it is given
  // twice, the last one counts.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--out") out = argv[i + 1];
  kit::test::enter_scratch_dir();
  std::ostringstream report;
  report << "| scenario | result |\n|---|---|\n";
  try {
    // Each row function owns its cameras and gateway and destroys them on return, so the scenarios
    // follow one another and do not share the machine.
    report << "| discovery, one Probe (baseline: 1 camera) | " << DiscoveryRow(1) << " |\n"
           << std::flush;
    report << "| discovery, one Probe | " << DiscoveryRow(64) << " |\n" << std::flush;
    report << LatencyRows() << std::flush;
    report << IdleRow(16);
  } catch (const std::exception& e) {
    // The report is printed only after every scenario succeeds; a failure in a late one discards
    // the rows already gathered.
    std::cerr << "onvif_bench: " << e.what() << "\n";
    kit::test::remove_scratch_dir();
    return 1;
  }
  kit::test::remove_scratch_dir();
  std::cout << report.str();
  if (!out.empty()) std::ofstream(out) << report.str();
  return 0;
}
