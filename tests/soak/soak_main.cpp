// The fault-injection soak. N controls run against one simulated server for
// a set time while the server switches its faults on and off at random from
// a seed; the controls record, configure, use the event channel, RS485 and
// PTZ meanwhile. In the last part of the run the faults stop so that every
// control can show it recovered. Then the report: crashes, sanitizer
// reports, recoveries from corrupt streams, resident memory over time,
// threads and descriptors against the start, and ffprobe on every AVI file.
//
//   soak [--controls 16] [--minutes 10 | --seconds S] [--seed 1]
//        [--calm-seconds 30] [--out DIR] [--no-faults]
//
// Exit status 0 when every check holds. The library's trace lines are
// counted, not shown; the report goes to standard output and DIR/report.md.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "control_driver.h"
#include "fault_server.h"
#include "process_census.h"
#include "supervisor.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// How long the library's Connect waits for the stream description (its
// default, which the soak keeps).
constexpr double kDescriptionWaitS = 180;

struct Settings {
  int controls = 16;
  double seconds = 600;
  double calm_seconds = 30;
  uint32_t seed = 1;
  bool faults = true;
  std::string out;
};

bool Parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--controls")
      s.controls = std::atoi(value());
    else if (a == "--minutes")
      s.seconds = std::atof(value()) * 60;
    else if (a == "--seconds")
      s.seconds = std::atof(value());
    else if (a == "--calm-seconds")
      s.calm_seconds = std::atof(value());
    else if (a == "--seed")
      s.seed = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10));
    else if (a == "--out")
      s.out = value();
    else if (a == "--no-faults")
      s.faults = false;
    else
      return false;
  }
  if (s.out.empty()) s.out = "/tmp/soak-" + std::to_string(getpid());
  return s.controls > 0 && s.seconds > 0 && s.calm_seconds >= 0 && s.calm_seconds < s.seconds;
}

std::string SoakAddress() {
  return "127.88." + std::to_string(getpid() % 250 + 1) + "." +
         std::to_string(std::rand() % 250 + 2);
}

struct Sample {
  double at_s;
  Census census;
};

// ffprobe's verdict on one file: it opens and holds at least one stream.
bool Probes(const std::string& file) {
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
  const int status = pclose(p);
  return status == 0 &&
         (output.find("video") != std::string::npos || output.find("audio") != std::string::npos);
}

int CountLinesWith(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

long PeakKib(const std::vector<Sample>& s, size_t from, size_t to,
             long Census::*figure = &Census::resident_kib) {
  long peak = 0;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, s[i].census.*figure);
  return peak;
}

// The soak itself (in the supervised child). Writes DIR/body.txt.
int Body(const Settings& s) {
  const std::string address = SoakAddress();
  FaultPlan plan;
  plan.seed = s.seed;
  plan.faults = s.faults;
  plan.last_missing_description_s = s.seconds - s.calm_seconds - kDescriptionWaitS - 10;
  FaultServer server(address, plan);  // forks first, while this process has one thread
  if (!server.started()) {
    std::fprintf(stderr, "soak: the simulated server did not start on %s\n", address.c_str());
    return 2;
  }
  const Census start = TakeCensus();
  const std::string fds_at_start = ListFds();
  const auto begin = Clock::now();
  const auto calm_at = begin + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(s.seconds - s.calm_seconds));
  const auto end_at =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));

  std::vector<std::unique_ptr<ControlDriver>> drivers;
  for (int i = 0; i < s.controls; ++i) {
    DriverPlan p;
    p.index = i;
    p.address = address;
    p.out_dir = s.out;
    p.seed = s.seed;
    p.faults = &server.state();
    p.calm_at = calm_at;
    p.end_at = end_at;
    drivers.push_back(std::make_unique<ControlDriver>(p));
    drivers.back()->Start();
  }

  std::vector<Sample> samples;
  bool calmed = false;
  for (auto now = Clock::now(); now < end_at; now = Clock::now()) {
    samples.push_back({std::chrono::duration<double>(now - begin).count(), TakeCensus()});
    if (!calmed && now >= calm_at) {
      server.Calm();
      calmed = true;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::seconds(5), end_at - now));
  }
  for (auto& d : drivers) d->Join();
  // Worker threads that a control stops may take a moment to leave (many
  // moments under the sanitizers).
  Census end = TakeCensus();
  for (int i = 0; i < 300 && (end.threads != start.threads || end.fds != start.fds); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    end = TakeCensus();
  }
  const std::string fds_at_end = ListFds();
  // ThreadSanitizer's runtime has a background thread of its own, and may
  // start another one after the soak forks its ffprobe checks: those are
  // not the library's. The stacks tell them apart.
  int sanitizer_threads_added = 0;
  if (end.threads != start.threads && DumpThreadStacks(s.out + "/threads-end.txt"))
    sanitizer_threads_added =
        std::max(0, CountLinesWith(s.out + "/threads-end.txt", "__tsan::BackgroundThread") - 1);
  const ServerTally tally = server.Finish();
  const double ran_s = std::chrono::duration<double>(Clock::now() - begin).count();

  DriverTally sum;
  std::vector<std::string> files;
  int down_at_end = 0;
  for (auto& d : drivers) {
    const DriverTally& t = d->tally();
    sum.connects += t.connects;
    sum.connect_failures += t.connect_failures;
    sum.connect_failures_after_request += t.connect_failures_after_request;
    sum.outages += t.outages;
    sum.library_recoveries += t.library_recoveries;
    sum.host_reconnects += t.host_reconnects;
    sum.stream_error_outages += t.stream_error_outages;
    sum.stream_error_recoveries += t.stream_error_recoveries;
    sum.recordings += t.recordings;
    sum.recording_refusals += t.recording_refusals;
    sum.config_calls += t.config_calls;
    sum.config_failures += t.config_failures;
    sum.event_connects += t.event_connects;
    sum.event_failures += t.event_failures;
    sum.motion_reads += t.motion_reads;
    sum.motion_failures += t.motion_failures;
    sum.rs485_sends += t.rs485_sends;
    sum.rs485_failures += t.rs485_failures;
    sum.ptz_requests += t.ptz_requests;
    sum.ptz_failures += t.ptz_failures;
    sum.not_implemented += t.not_implemented;
    sum.error_events += t.error_events;
    sum.event_reports += t.event_reports;
    sum.rs485_answers += t.rs485_answers;
    sum.frames_drawn += t.frames_drawn;
    down_at_end += t.down_at_end ? 1 : 0;
    files.insert(files.end(), t.files.begin(), t.files.end());
    for (const auto& [code, n] : t.error_codes) sum.error_codes[code] += n;
  }
  drivers.clear();

  // A requested recording opens its file only when its first frame comes;
  // one stopped or disconnected before that leaves no file, as it should.
  std::vector<char> verdict(files.size(), 0);  // 0 no file, 1 probes, 2 does not
  {
    std::atomic<size_t> next{0};
    std::vector<std::thread> probes;
    for (int i = 0; i < 6; ++i)
      probes.emplace_back([&] {
        for (size_t k; (k = next++) < files.size();) {
          struct stat st {};
          verdict[k] = stat(files[k].c_str(), &st) != 0 ? 0 : Probes(files[k]) ? 1 : 2;
        }
      });
    for (auto& t : probes) t.join();
  }
  int probed = 0, never_opened = 0;
  std::string bad_files;
  for (size_t k = 0; k < files.size(); ++k) {
    if (verdict[k] == 0) ++never_opened;
    if (verdict[k] == 1) ++probed;
    if (verdict[k] == 2) bad_files += " " + files[k];
  }

  // Memory: warm-up is the first fifth of the run (at least a minute when
  // the run is long enough). Resident memory drops whenever the controls
  // reconnect together and climbs back over minutes as their frame rings
  // fill, so a single sample or a short window may sit in such a dip. Growth
  // compares the highest level of the first half after warm-up with the
  // highest of the last minute: memory that accumulates is higher at the
  // end, memory that is reused is not. The same for the allocator's bytes
  // in use.
  const double warm_up_s =
      std::min(std::max(s.seconds / 5, std::min(60.0, s.seconds / 3)), s.seconds / 2);
  size_t w = 0;
  while (w < samples.size() && samples[w].at_s < warm_up_s) ++w;
  const size_t last_minute = std::max<size_t>(1, std::min<size_t>(12, (samples.size() - w) / 2));
  const size_t first_half_end = std::max(w + 1, w + (samples.size() - w) / 2);
  const size_t tail = samples.size() - std::min(samples.size(), last_minute);
  const long after_warm_up = PeakKib(samples, w, first_half_end);
  const long at_end = PeakKib(samples, tail, samples.size());
  const long peak = PeakKib(samples, 0, samples.size());
  const long heap_after_warm_up = PeakKib(samples, w, first_half_end, &Census::heap_in_use_kib);
  const long heap_at_end = PeakKib(samples, tail, samples.size(), &Census::heap_in_use_kib);

  std::ofstream csv(s.out + "/memory.csv");
  csv << "seconds,resident_kib,heap_in_use_kib,heap_held_kib,threads,fds\n";
  for (const auto& x : samples)
    csv << x.at_s << "," << x.census.resident_kib << "," << x.census.heap_in_use_kib << ","
        << x.census.heap_held_kib << "," << x.census.threads << "," << x.census.fds << "\n";

  std::ofstream o(s.out + "/body.txt");
  auto put = [&o](const char* key, const auto& value) { o << key << "=" << value << "\n"; };
  put("address", address);
  put("controls", s.controls);
  put("seconds", ran_s);
  put("calm_seconds", s.calm_seconds);
  put("seed", s.seed);
  put("faults", s.faults ? 1 : 0);
  for (int i = 0; i < kFaultCount; ++i)
    put((std::string("fault.") + FaultName(static_cast<Fault>(i))).c_str(),
        tally.switched_on[static_cast<size_t>(i)]);
  put("server.video_frames_sent", tally.video_frames_sent);
  put("server.stream_requests", tally.stream_requests);
  put("server.console_logins", tally.console_logins);
  put("server.command_connections", tally.command_connections);
  put("server.event_connections", tally.event_connections);
  put("server.motion_connections", tally.motion_connections);
  put("server.rs485_connections", tally.rs485_connections);
  put("server.ptz_requests", tally.ptz_requests);
  put("connects", sum.connects);
  put("connect_failures", sum.connect_failures);
  put("connect_failures_after_request", sum.connect_failures_after_request);
  put("outages", sum.outages);
  put("library_recoveries", sum.library_recoveries);
  put("host_reconnects", sum.host_reconnects);
  put("stream_error_outages", sum.stream_error_outages);
  put("stream_error_recoveries", sum.stream_error_recoveries);
  put("down_at_end", down_at_end);
  put("recordings", sum.recordings);
  put("recording_refusals", sum.recording_refusals);
  put("avi_files", files.size() - static_cast<size_t>(never_opened));
  put("recordings_without_file", never_opened);
  put("avi_probed", probed);
  put("avi_bad", bad_files);
  put("config_calls", sum.config_calls);
  put("config_failures", sum.config_failures);
  put("event_connects", sum.event_connects);
  put("event_failures", sum.event_failures);
  put("motion_reads", sum.motion_reads);
  put("motion_failures", sum.motion_failures);
  put("rs485_sends", sum.rs485_sends);
  put("rs485_failures", sum.rs485_failures);
  put("ptz_calls", sum.ptz_requests);
  put("ptz_failures", sum.ptz_failures);
  put("not_implemented", sum.not_implemented);
  put("error_events", sum.error_events);
  put("event_reports", sum.event_reports);
  put("rs485_answers", sum.rs485_answers);
  put("frames_drawn", sum.frames_drawn);
  {
    std::string codes;
    for (const auto& [code, n] : sum.error_codes)
      codes += " " + std::to_string(code) + ":" + std::to_string(n);
    put("error_codes", codes);
  }
  put("rss.start_kib", start.resident_kib);
  put("rss.warm_up_s", warm_up_s);
  put("rss.after_warm_up_kib", after_warm_up);
  put("rss.end_kib", at_end);
  put("rss.peak_kib", peak);
  put("heap.after_warm_up_kib", heap_after_warm_up);
  put("heap.end_kib", heap_at_end);
  put("threads.start", start.threads);
  put("threads.end", end.threads);
  put("threads.sanitizer_added", sanitizer_threads_added);
  put("fds.start", start.fds);
  put("fds.end", end.fds);
  if (end.fds != start.fds) {
    std::ofstream(s.out + "/fds-start.txt") << fds_at_start;
    std::ofstream(s.out + "/fds-end.txt") << fds_at_end;
  }
#ifdef __SANITIZE_ADDRESS__
  // The child leaves with _exit, which skips the leak check at exit: run it
  // here, with every control released (leaks are reported on stderr).
  o.close();
  __lsan_do_leak_check();
#endif
  return 0;
}

std::map<std::string, std::string> ReadBody(const std::string& path) {
  std::map<std::string, std::string> m;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

int Report(const Settings& s, const Watch& w) {
  auto m = ReadBody(s.out + "/body.txt");
  auto num = [&m](const std::string& k) { return std::atof(m.count(k) ? m[k].c_str() : "0"); };
  const bool have_body = !m.empty();
  std::ostringstream r;
  int failed = 0;
  auto check = [&](bool ok, const std::string& what) {
    r << "| " << (ok ? "pass" : "FAIL") << " | " << what << " |\n";
    failed += ok ? 0 : 1;
  };
  r << "# Soak: " << s.controls << " controls, " << num("seconds") << " s (last " << s.calm_seconds
    << " s without faults), seed " << s.seed << "\n\n";
  r << "| verdict | check |\n|---|---|\n";
  check(!w.crashed && w.exit_code == 0 && have_body,
        "crashes: " + std::string(w.crashed ? "1" : "0") + " (" + w.how_it_ended + ")");
  check(w.sanitizer_reports == 0, "sanitizer reports: " + std::to_string(w.sanitizer_reports));
  const double se = num("stream_error_outages"), sr = num("stream_error_recoveries");
  check(se == sr, "outages from corrupt streams recovered by the library itself: " +
                      std::to_string(int(sr)) + " of " + std::to_string(int(se)) +
                      " (stream errors in the library's log: " + std::to_string(w.stream_errors) +
                      ", of them raised by the parser: " + std::to_string(w.stream_raises) + ")");
  // Every corrupt stream must lead to a new stream request from the library
  // itself: the server's stream requests beyond those of the host's connects.
  const double library_requests =
      num("server.stream_requests") - num("connects") - num("connect_failures_after_request");
  check(library_requests == static_cast<double>(w.stream_errors),
        "stream requests the library made by itself: " + std::to_string(long(library_requests)) +
            " for " + std::to_string(w.stream_errors) + " stream errors");
  check(num("down_at_end") == 0,
        "controls not streaming at the end (after the calm phase): " + m["down_at_end"]);
  auto bounded = [&](const std::string& what, const std::string& key, const std::string& extra) {
    const double growth = num(key + ".end_kib") - num(key + ".after_warm_up_kib");
    check(growth < std::max(4096.0, 0.05 * num(key + ".after_warm_up_kib")),
          what + ", highest in the first half after warm-up (" + m["rss.warm_up_s"] + " s): " +
              m[key + ".after_warm_up_kib"] + " KiB, in the last minute: " + m[key + ".end_kib"] +
              " KiB (growth " + std::to_string(long(growth)) + " KiB)" + extra);
  };
  bounded("resident memory", "rss",
          ", peak " + m["rss.peak_kib"] + " KiB, at start " + m["rss.start_kib"] + " KiB");
  // Under the sanitizers the C library's allocator, which reports these
  // figures, is not the one in use.
  if (num("heap.after_warm_up_kib") > 0)
    bounded("heap in use", "heap", "");
  else
    r << "| n/a | heap in use: not measured (the sanitizer's allocator) |\n";
  check(num("threads.end") - num("threads.sanitizer_added") == num("threads.start"),
        "threads at start / end: " + m["threads.start"] + " / " + m["threads.end"] +
            (num("threads.sanitizer_added") > 0
                 ? " (ThreadSanitizer's own background threads added: " +
                       m["threads.sanitizer_added"] + ")"
                 : ""));
  check(num("fds.end") == num("fds.start"),
        "file descriptors at start / end: " + m["fds.start"] + " / " + m["fds.end"]);
  check(num("avi_files") > 0 && num("avi_probed") == num("avi_files"),
        "AVI files that ffprobe opens (with a video stream): " + m["avi_probed"] + " of " +
            m["avi_files"] + m["avi_bad"]);
  r << "\n## Activity\n\n| what | count |\n|---|---|\n";
  const char* activity[] = {"connects",
                            "connect_failures",
                            "connect_failures_after_request",
                            "outages",
                            "library_recoveries",
                            "host_reconnects",
                            "recordings",
                            "recording_refusals",
                            "recordings_without_file",
                            "config_calls",
                            "config_failures",
                            "event_connects",
                            "event_failures",
                            "motion_reads",
                            "motion_failures",
                            "rs485_sends",
                            "rs485_failures",
                            "ptz_calls",
                            "ptz_failures",
                            "not_implemented",
                            "error_events",
                            "event_reports",
                            "rs485_answers",
                            "frames_drawn",
                            "server.video_frames_sent",
                            "server.stream_requests",
                            "server.console_logins",
                            "server.command_connections",
                            "server.event_connections",
                            "server.motion_connections",
                            "server.rs485_connections",
                            "server.ptz_requests"};
  for (const char* k : activity) r << "| " << k << " | " << m[k] << " |\n";
  r << "| Error events by code |" << m["error_codes"] << " |\n";
  r << "| library: idle disconnections | " << w.idle_disconnects << " |\n";
  r << "| library: disconnection handler runs | " << w.disconnections << " |\n";
  r << "| library: trace lines | " << w.trace_lines << " |\n";
  r << "\n## Faults switched on\n\n| fault | times |\n|---|---|\n";
  for (int i = 0; i < kFaultCount; ++i) {
    const std::string k = std::string("fault.") + FaultName(static_cast<Fault>(i));
    r << "| " << FaultName(static_cast<Fault>(i)) << " | " << m[k] << " |\n";
  }
  r << "\nMemory over time: " << s.out << "/memory.csv\n";
  std::ofstream(s.out + "/report.md") << r.str();
  std::fputs(r.str().c_str(), stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  soak::Settings settings;
  if (!soak::Parse(argc, argv, settings)) {
    std::fprintf(
        stderr,
        "usage: soak [--controls N] [--minutes M | --seconds S] [--seed N] [--calm-seconds S] "
        "[--out DIR] [--no-faults]\n");
    return 2;
  }
  std::srand(settings.seed ^ static_cast<unsigned>(getpid()));
  mkdir(settings.out.c_str(), 0755);
  // The library writes its exception log into the current directory.
  if (chdir(settings.out.c_str()) != 0) return 2;
  const soak::Watch watch =
      soak::Supervise([&] { return soak::Body(settings); }, settings.out + "/stderr.txt",
                      settings.out + "/trace.txt");
  return soak::Report(settings, watch);
}
