/*
 * Forks a child that runs the emulator, then talks to it over two pipes: one-letter commands go
 * in, a ready byte and finally one raw ServerTally come back. The FaultState page, mapped before
 * the fork, shows the parent the current fault without a request. In the child, ServeChild passes
 * the commands to a Switcher, whose thread alternates quiet and faulty spells. Calm has an effect
 * only before Finish, which ends the child and keeps its tally for later calls.
 */
#include "fault_server.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "emulator/emulator.h"

namespace soak {
namespace {

// FaultName indexes this by enum value, so the order must follow Fault; a missing last entry would
// compile as a null pointer.
constexpr const char* kFaultNames[kFaultCount] = {
    "bad_header_id",
    "data_size_zero",
    "data_size_1025",
    "oversized_frame",
    "description_without_control",
    "no_stream_description",
    "stall_stream",
    "close_mid_frame",
    "login_never_answered",
    "reply_delay",
    "replies_never",
    "single_cr_replies",
    "echo_lines",
    "banner_lines",
    "overlong_line",
    "fail_answers",
    "busy_answers",
    "refuse_connections",
};

// A corrupt stream makes the library reconnect after a pause of about a
// second; the next fault waits until that reconnect is through, so that each
// stream error is answered by one reconnect that the count can show.
void Apply(emulator::Faults& f, Fault which, bool on, int delay_ms) {
  switch (which) {
    case Fault::bad_header_id: f.bad_header_id = on; break;
    case Fault::data_size_zero: f.data_size_zero = on; break;
    case Fault::data_size_1025: f.data_size_1025 = on; break;
    case Fault::oversized_frame: f.oversized_frame = on; break;
    case Fault::description_without_control: f.description_without_control = on; break;
    case Fault::no_stream_description: f.no_stream_description = on; break;
    case Fault::stall_stream: f.stall_stream = on; break;
    case Fault::close_mid_frame: f.close_mid_frame = on; break;
    case Fault::login_never_answered: f.login_never_answered = on; break;
    case Fault::reply_delay: f.reply_delay_ms = on ? delay_ms : 0; break;
    case Fault::replies_never: f.replies_never = on; break;
    case Fault::single_cr_replies: f.single_cr_replies = on; break;
    case Fault::echo_lines: f.echo_lines = on; break;
    case Fault::banner_lines: f.banner_lines = on; break;
    case Fault::overlong_line: f.overlong_line = on; break;
    case Fault::fail_answers: f.fail_answers = on; break;
    case Fault::busy_answers: f.busy_answers = on; break;
    case Fault::refuse_connections: f.refuse_connections = on; break;
    case Fault::count: break;
  }
}

struct Counters {
  std::atomic<uint64_t> stream{0}, console{0}, command{0}, event{0}, motion{0}, rs485{0}, ptz{0};
};

// The console is counted by logins, the other channels by connections, so a console connect adds
// nothing.
void Count(Counters& c, const emulator::Record& r) {
  using emulator::Channel;
  using emulator::Kind;
  if (r.kind == Kind::login && r.channel == Channel::console) ++c.console;
  if (r.kind != Kind::connect) return;
  switch (r.channel) {
    case Channel::stream: ++c.stream; break;
    case Channel::command: ++c.command; break;
    case Channel::event: ++c.event; break;
    case Channel::motion: ++c.motion; break;
    case Channel::rs485: ++c.rs485; break;
    case Channel::ptz: ++c.ptz; break;
    case Channel::console: break;
  }
}

// The fault switcher: quiet, one fault on, quiet, ... until calmed.
class Switcher {
 public:
  Switcher(emulator::Server& server, const FaultPlan& plan, ServerTally& tally, FaultState& state)
      : server_(server), plan_(plan), tally_(tally), state_(state), thread_([this] { Run(); }) {}
  ~Switcher() { Stop(); }
  // May run again, as on 'c' and then 'q'. The faults are cleared after the join, when Run can no
  // longer switch one on.
  void Stop() {
    {
      // Without the lock the flag could change between Pause's check and its sleep, and the
      // wake-up would be lost.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    server_.SetFaults({});
  }

 private:
  // Sleeps `seconds`; false when told to stop meanwhile.
  bool Pause(double seconds) {
    std::unique_lock lock(mutex_);
    // wait_for returns the final value of stop_: a time-out gives true here, a stop gives false,
    // even one made before the call.
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
  }
  void Run() {
    std::mt19937 rng(plan_.seed);
    auto uniform = [&rng](double lo, double hi) {
      return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    std::uniform_int_distribution<int> pick(0, kFaultCount - 1);
    std::uniform_int_distribution<int> delay(200, 4000);
    const auto start = std::chrono::steady_clock::now();
    auto choose = [&] {
      const double at_s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Draws again only for a missing description that comes too late. A run of 600 s with 30 s
      // calm sets the limit to 600 - 30 - 180 - 10 = 380 s.
      for (;;) {
        const Fault f = static_cast<Fault>(pick(rng));
        if (f != Fault::no_stream_description || at_s < plan_.last_missing_description_s) return f;
      }
    };
    while (Pause(uniform(plan_.quiet_min_s, plan_.quiet_max_s))) {
      server_.ClearRecords();  // the counts are kept by on_record; the list would only grow
      const Fault fault = choose();
      const int delay_ms = delay(rng);
      ++tally_.switched_on[static_cast<int>(fault)];
      state_.current = static_cast<int>(fault);
      server_.UpdateFaults([&](emulator::Faults& f) { Apply(f, fault, true, delay_ms); });
      // Kept rather than acted on at once, so that a stop in mid-fault still passes through the
      // lines that switch the fault off.
      const bool go_on = Pause(uniform(plan_.fault_min_s, plan_.fault_max_s));
      server_.UpdateFaults([&](emulator::Faults& f) { Apply(f, fault, false, 0); });
      // Stored before current returns to none: a soak thread that sees no fault then already finds
      // the new end time.
      if (DamagesStream(fault)) state_.stream_damage_until_ms = SteadyMs();
      state_.current = kFaultCount;
      if (!go_on) break;
      // Added to the next quiet time: with the default minimum of 1.0 s, at least 3.5 s follow a
      // damaged stream.
      if (DamagesStream(fault) && !Pause(2.5)) break;
    }
  }

  emulator::Server& server_;
  const FaultPlan plan_;
  ServerTally& tally_;
  FaultState& state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Declared last because the thread starts in the initializer list and uses the mutex, condition
  // and flag above at once.
  std::thread thread_;
};

// Leaves by _exit, so the exit handlers and unflushed stdio buffers copied from the parent by fork
// do not run or print twice.
[[noreturn]] void ServeChild(const std::string& address, const FaultPlan& plan, FaultState& state,
                             int commands, int answers) {
  Counters counters;
  emulator::Options options;
  options.bind = address;
  options.resolution = 0;  // PAL CIF
  options.frame_rate = 25;
  options.key_interval = 25;
  options.max_viewers = 128;
  options.event_interval_ms = 1000;
  options.on_record = [&counters](const emulator::Record& r) { Count(counters, r); };
  ServerTally tally;
  emulator::Server server(options);
  try {
    server.Start();
  } catch (const std::exception&) {
    // No ready byte was written, so the parent's read meets the end of the pipe and started()
    // stays false.
    _exit(3);
  }
  const char ready = 'r';
  (void)!write(answers, &ready, 1);
  auto switcher = plan.faults ? std::make_unique<Switcher>(server, plan, tally, state) : nullptr;
  char command = 0;
  // Also ends when the parent is gone: read returns 0 once the last write end closes.
  while (read(commands, &command, 1) == 1 && command != 'q')
    if (command == 'c' && switcher) switcher->Stop();
  // The join makes switched_on final before the tally is sent.
  if (switcher) switcher->Stop();
  tally.video_frames_sent = server.video_frames_sent();
  tally.stream_requests = counters.stream;
  tally.console_logins = counters.console;
  tally.command_connections = counters.command;
  tally.event_connections = counters.event;
  tally.motion_connections = counters.motion;
  tally.rs485_connections = counters.rs485;
  tally.ptz_requests = counters.ptz;
  (void)!write(answers, &tally, sizeof tally);
  // Destroyed before the server stops, since its destructor still calls SetFaults on it.
  switcher.reset();
  server.Stop();
  _exit(0);
}

}  // namespace

// Rests on the enum's order: values 0 to 4 damage the stream, so a new fault of that kind must go
// among them.
bool DamagesStream(Fault f) { return f <= Fault::description_without_control; }

// The steady clock is shared by processes on one Linux machine, so the parent can compare the
// child's times with its own.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* FaultName(Fault fault) {
  const int i = static_cast<int>(fault);
  return i >= 0 && i < kFaultCount ? kFaultNames[i] : "?";
}

FaultServer::FaultServer(const std::string& address, const FaultPlan& plan) {
  // MAP_SHARED keeps one page for both processes; a private one would hide the child's writes from
  // the parent.
  void* page =
      mmap(nullptr, sizeof(FaultState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  state_ = new (page) FaultState;
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(to_child[1]);
    close(from_child[0]);
    ServeChild(address, plan, *state_, to_child[0], from_child[1]);
  }
  // If the parent kept this write end of the answers open, its read below would hang when the
  // child dies early.
  close(to_child[0]);
  close(from_child[1]);
  commands_ = to_child[1];
  answers_ = from_child[0];
  char ready = 0;
  if (pid_ < 0 || read(answers_, &ready, 1) != 1) {
    // Reaps a child that failed to start, so no zombie remains.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

FaultServer::~FaultServer() {
  Finish();
  if (state_) munmap(state_, sizeof(FaultState));
}

void FaultServer::Calm() {
  if (pid_ > 0 && !finished_) (void)!write(commands_, "c", 1);
}

ServerTally FaultServer::Finish() {
  if (finished_) return tally_;
  finished_ = true;
  if (pid_ > 0) {
    (void)!write(commands_, "q", 1);
    // The tally is 8 * 8 + 18 * 4 = 136 bytes, small enough for a pipe to take in one piece; a
    // short read means the child died, and gives zeros.
    if (read(answers_, &tally_, sizeof tally_) != static_cast<ssize_t>(sizeof tally_)) tally_ = {};
    waitpid(pid_, nullptr, 0);
  }
  if (commands_ >= 0) close(commands_);
  if (answers_ >= 0) close(answers_);
  commands_ = answers_ = -1;
  return tally_;
}

}  // namespace soak
