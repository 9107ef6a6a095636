#pragma once
// One control driven the way a busy host drives it, on a thread of its own
// (the control's apartment): connected to the server, it records, changes
// settings, opens and closes the event channel, reads motion regions, sends
// RS485 bytes and PTZ requests, and reconnects when the stream is gone for
// good (a closed connection, the idle time-out) while the library itself
// recovers from corrupt streams.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace soak {

struct FaultState;

struct DriverTally {
  uint64_t connects = 0, connect_failures = 0;
  uint64_t connect_failures_after_request =
      0;                            // the stream was requested, its description never came (1033)
  uint64_t outages = 0;             // the stream went down while connected
  uint64_t library_recoveries = 0;  // ... and came back without the host
  uint64_t host_reconnects = 0;     // ... or the host disconnected and connected again
  // Outages that began while the server corrupted the stream, and how many
  // of them the library recovered from by itself (it must: all).
  uint64_t stream_error_outages = 0, stream_error_recoveries = 0;
  uint64_t recordings = 0, recording_refusals = 0;
  uint64_t config_calls = 0, config_failures = 0;
  uint64_t event_connects = 0, event_failures = 0;
  uint64_t motion_reads = 0, motion_failures = 0;  // reads and write-backs
  uint64_t rs485_sends = 0, rs485_failures = 0;
  uint64_t ptz_requests = 0, ptz_failures = 0;
  uint64_t not_implemented = 0;  // members that answered E_NOTIMPL
  uint64_t error_events = 0, event_reports = 0, rs485_answers = 0;
  uint64_t frames_drawn = 0;
  std::map<short, uint64_t> error_codes;  // Error events by code
  bool down_at_end = false;               // not streaming when the run ended
  std::vector<std::string> files;
};

struct DriverPlan {
  int index = 0;
  std::string address;
  std::string out_dir;
  const FaultState* faults = nullptr;
  uint32_t seed = 1;
  std::chrono::steady_clock::time_point calm_at;  // faults stop: recover from here
  std::chrono::steady_clock::time_point end_at;
};

class ControlDriver {
 public:
  explicit ControlDriver(DriverPlan plan) : plan_(std::move(plan)) {}
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const DriverTally& tally() const { return tally_; }

 private:
  void Run();
  DriverPlan plan_;
  DriverTally tally_;
  std::thread thread_;
};

}  // namespace soak
