#pragma once
// The control's client for the server's command line on port 23. Every
// command is one exchange on a fresh connection: connect, login line,
// "telnetswitch", wait for "SIMPLE MODE\r\n", the command, its reply, close.
// Failures are reported through the owner (the control) as Error events.
//
// One client per control, shared by every configuration object; whole
// exchanges are serialised by one lock, so calls from several threads never
// overlap. No lock is held while an error is reported: a handler may start
// the next exchange at once.
//
// The event channel, the motion-region link and the RS485 bridge share this
// object (their operations are defined in vistrel/channels/); their state
// lives in a ChannelLinks object owned here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/line_slot.h"
#include "config/tcp_link.h"
#include "core/command_row.h"
#include "core/worker_thread.h"

namespace vistrel {

class ControlServices;

// What one command's reply left for its caller: the number of an E or N
// query, the text of a T query.
struct ReplyValue {
  std::int16_t number = 0;
  std::string text;
};

// The fixed waits of an exchange, shortened only by tests.
struct ExchangeTimings {
  int connect_wait_ms = TcpLink::kConnectWaitMs;
  int send_timeout_ms = 1000;
  int stop_wait_ms = 5000;
  int pause_after_line_ms = 10;
  // Replaces a row's fixed reply wait when not 0.
  int fixed_wait_override_ms = 0;
};

// State of the channels (vistrel/channels/); destroying it closes their
// links and stops their threads.
class ChannelLinks {
 public:
  virtual ~ChannelLinks() = default;
};

class CommandLineClient {
 public:
  static constexpr std::size_t kTextSize = 128;
  static constexpr unsigned short kCommandPort = 23;
  static constexpr std::int16_t kInitialTimeoutMs = 2000;

  CommandLineClient() = default;
  ~CommandLineClient();
  CommandLineClient(const CommandLineClient&) = delete;
  CommandLineClient& operator=(const CommandLineClient&) = delete;

  // The control the client reports through; without one, reports are
  // dropped.
  void SetOwner(ControlServices* owner) { owner_ = owner; }
  ControlServices* Owner() const { return owner_; }
  void SetTimeout(std::int16_t milliseconds);
  std::int16_t Timeout() const;
  // Each text is copied with at most 127 characters (null: empty).
  void SetCredentials(const char* address, const char* user, const char* password);
  void SetRs485Credentials(const char* address, const char* user, const char* password);

  // Runs one exchange for a catalogue row with its composed command text.
  // True: the command succeeded and `value` (may be null) holds the value of
  // a query. False: an error was reported, or the command failed silently.
  bool RunCommand(const config::CommandRow& row, const char* commandText, ReplyValue* value);

  // The steps of an exchange (RunCommand uses them under its lock).
  bool BeginExchange(const char* address, const char* user, const char* password);
  // Sends text + "\r\n" in one send; fails for an empty text and for one
  // longer than config::kMaxCommandText.
  bool SendCommandLine(const char* text);
  void StopReceiver();
  void EndExchange();
  void ReportError(short code);

  void SetTimingsForTesting(const ExchangeTimings& timings) { timings_ = timings; }
  const ExchangeTimings& Timings() const { return timings_; }

  // The credential sets, for the channels (each kTextSize bytes, terminated).
  struct CredentialSet {
    char address[kTextSize] = {};
    char user[kTextSize] = {};
    char password[kTextSize] = {};
  };
  CredentialSet DeviceCredentials() const;
  CredentialSet Rs485Credentials() const;

  // The channels' state, made by `make` on first use (any thread) and
  // destroyed with the client; the channels (vistrel/channels/) reach it
  // through channels::StateOf.
  using MakeChannels = std::unique_ptr<ChannelLinks> (*)(CommandLineClient& client);
  ChannelLinks& Channels(MakeChannels make);

 private:
  // Codes met during an exchange; reported once its lock is given back.
  using PendingReports = std::vector<short>;

  bool RunLocked(const config::CommandRow& row, const char* commandText, ReplyValue* value,
                 PendingReports& reports);
  bool WaitForModeLine(int timeoutMs);
  bool ReplyPhase(const config::CommandRow& row, int waitMs, ReplyValue* value,
                  PendingReports& reports);
  // One wait for the next line; false on time-out.
  bool NextLine(int milliseconds, std::string& line);

  ControlServices* owner_ = nullptr;
  ExchangeTimings timings_;

  mutable std::mutex settings_lock_;  // timeout and both credential sets
  std::int16_t timeout_ms_ = kInitialTimeoutMs;
  CredentialSet device_;
  CredentialSet rs485_;

  std::mutex exchange_lock_;  // one whole exchange at a time
  TcpLink link_;
  WorkerThread receiver_;
  std::shared_ptr<LineSlot> slot_;  // the current exchange's line slot and event

  std::unique_ptr<ChannelLinks> channels_;
  std::once_flag channels_once_;
};

}  // namespace vistrel
