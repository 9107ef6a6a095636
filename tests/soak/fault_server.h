#pragma once
// The simulated server in a child process of its own (its threads, sockets
// and memory stay out of the soak's census), with a fault switcher that
// turns one fault of the server's list on at a time, for a random while,
// from a seeded generator.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace soak {

// Every fault switch the server has, in a fixed order.
enum class Fault {
  bad_header_id,
  data_size_zero,
  data_size_1025,
  oversized_frame,
  description_without_control,
  no_stream_description,
  stall_stream,
  close_mid_frame,
  login_never_answered,
  reply_delay,
  replies_never,
  single_cr_replies,
  echo_lines,
  banner_lines,
  overlong_line,
  fail_answers,
  busy_answers,
  refuse_connections,
  count
};
constexpr int kFaultCount = static_cast<int>(Fault::count);
const char* FaultName(Fault fault);
// Faults that corrupt a running stream (the library reconnects by itself).
bool DamagesStream(Fault fault);

struct ServerTally {
  uint64_t video_frames_sent = 0;
  uint64_t stream_requests = 0;
  uint64_t console_logins = 0;  // port-80 logins of OXC_Connect
  uint64_t command_connections = 0;
  uint64_t event_connections = 0;
  uint64_t motion_connections = 0;
  uint64_t rs485_connections = 0;
  uint64_t ptz_requests = 0;
  std::array<uint32_t, kFaultCount> switched_on{};
};

// What the switcher is doing, on a page shared with the soak: lets the soak
// tell an outage that a corrupt stream caused (the library must recover by
// itself) from one that a closed connection caused (the host reconnects).
struct FaultState {
  std::atomic<int> current{kFaultCount};  // the fault on now; kFaultCount: none
  std::atomic<int64_t> stream_damage_until_ms{
      0};  // steady-clock ms when the last stream damage ended
};
int64_t SteadyMs();

struct FaultPlan {
  uint32_t seed = 1;
  bool faults = true;        // false: a clean server (for a baseline run)
  double quiet_min_s = 1.0;  // between two faults
  double quiet_max_s = 4.0;
  double fault_min_s = 0.3;  // how long one fault stays on
  double fault_max_s = 3.0;
  // A stream that never gets its description holds a Connect for the
  // library's whole description wait (180 s): after this many seconds from
  // the start that fault is no longer chosen, so that every control is
  // streaming again by the end of the calm phase. Negative: never chosen.
  double last_missing_description_s = 1e9;
};

class FaultServer {
 public:
  FaultServer(const std::string& address, const FaultPlan& plan);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool started() const { return pid_ > 0; }
  const FaultState& state() const { return *state_; }
  // Switches every fault off and stops switching (for the final recovery).
  void Calm();
  // Stops the server and returns what it counted.
  ServerTally Finish();

 private:
  FaultState* state_ = nullptr;  // shared page
  pid_t pid_ = -1;
  int commands_ = -1, answers_ = -1;
  bool finished_ = false;
  ServerTally tally_;
};

}  // namespace soak
