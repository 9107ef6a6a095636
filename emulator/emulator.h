#pragma once
// The simulated video server: every wire interface of the device on one IPv4
// address, in-process. Tests construct a Server with Options, Start() it on an
// address of their own, drive the kit against it, and read back what the
// server received.
//
//   emulator::Options opts;
//   opts.bind = kit::test::unique_loopback_address();
//   emulator::Server server(opts);
//   server.Start();
//   ... run the client against opts.bind ...
//   EXPECT_TRUE(server.WaitForLine(emulator::Channel::command, "telnetswitch", 2s));
//
// Ports (defaults): 80 (command line, stream, event channel, motion regions
// and PTZ requests, told apart by their first line), 23 (command line), 9001
// (event channel), 9002 (motion regions) and the RS485 bridge port that
// "rs485 show port" reports.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// Where a record came from.
enum class Channel {
  command,  // command line on the command port (23)
  console,  // command line over the http port ("ZAZOD CONSOLE user:password")
  stream,   // stream request ("GET /vdata.v HTTP/1.1")
  event,    // event channel (9001, or "EVENT CHANNEL" on the http port)
  motion,   // motion-region exchange (9002, or "OCX CLI" on the http port)
  rs485,    // RS485 bridge
  ptz,      // any other HTTP request on the http port
};
const char* ChannelName(Channel channel);

enum class Kind {
  connect,  // a connection was accepted (text empty)
  login,    // the login line: "user:password" (password as received)
  line,     // one received line, without its line ending
  request,  // an HTTP request: text = the path without its leading '/'
  bytes,    // raw bytes (RS485 bridge)
};
const char* KindName(Kind kind);

struct Record {
  Channel channel = Channel::command;
  Kind kind = Kind::line;
  std::string text;         // see Kind
  std::string raw;          // the exact bytes received for this record
  std::string peer;         // "a.b.c.d:port" of the client
  uint16_t port = 0;        // local port the connection came in on
  uint64_t connection = 0;  // number of the connection, counted from 1
  std::chrono::system_clock::time_point time;
};

// Port numbers; 0 picks a free port (see Server::port()).
struct Ports {
  uint16_t http = 80;
  uint16_t command = 23;
  uint16_t event = 9001;
  uint16_t motion = 9002;
  uint16_t rs485 = 4001;
};

// Why the RS485 bridge may not take `port`: it is one of the server's own
// service ports in `ports` ("the RS485 bridge cannot take port 80: it is the
// http port"). Empty when it may; port 0 (any free port) never clashes.
std::string BridgePortClash(const Ports& ports, int port);

// Every fault is one switch; switches combine and can change while running.
struct Faults {
  // Stream (http port, "GET /vdata.v"); each applies to every video frame
  // sent while the switch is on.
  bool bad_header_id = false;                // header id 00 00 01 A6 instead of A5
  bool data_size_zero = false;               // a packet header with data_size 0
  bool data_size_1025 = false;               // a packet with data_size 1025
  bool oversized_frame = false;              // video frames padded past 65536 bytes
  bool description_without_control = false;  // first packet lacks has_control_data
  bool no_stream_description = false;        // reply header, then silence
  bool stall_stream = false;                 // keep the connection, send nothing
  bool close_mid_frame = false;              // close after part of a video frame
  // Logins: the http-port console login and the motion-region login get no answer.
  // fail_answers (below) also makes every motion-region request answer "FAIL".
  bool login_never_answered = false;
  // Command line (both ports).
  int reply_delay_ms = 0;          // every reply that late
  bool replies_never = false;      // no reply at all (mode line still sent)
  bool no_mode_line = false;       // "telnetswitch" gets no "SIMPLE MODE"
  bool single_cr_replies = false;  // replies end "\r\n" instead of "\r\r\n"
  bool echo_lines = false;         // echo each received line before the reply
  bool banner_lines = false;       // banner and prompt lines after the login
  bool overlong_line = false;      // a 4096-byte line in place of each reply
  bool fail_answers = false;       // every command answers its failure line
  bool busy_answers = false;       // sendmail and snapshot answer "BUSY"
  // Every port: connections are refused while on (the listeners close).
  bool refuse_connections = false;
  // Only the RS485 bridge refuses; "rs485 show port" still names its port.
  bool refuse_bridge = false;
};

// The RS485 device behind the bridge: gets the bytes of one request, returns
// the answer (empty: no answer) after `delay`. The default answers every byte
// bit-inverted (01 A2 FF -> FE 5D 00) after 20 ms.
struct Rs485Model {
  std::function<std::string(const std::string& request)> answer;
  std::chrono::milliseconds delay{20};
};
Rs485Model DefaultRs485Model();

struct Options {
  std::string bind = "127.0.0.1";
  std::string user = "admin";
  std::string password = "admin";
  std::string channel_user = "motion";
  std::string channel_password = "viziva482";
  Ports ports;
  std::string mac = "00-0A-0B-0C-0D-0E";

  // Video: resolution code of the stream description (0 PAL_CIF, 1 PAL_FIELD,
  // 2 PAL_D1, 3 NTSC_CIF, 4 NTSC_FIELD, 5 NTSC_D1, 6 QCIF, 7 VGA, 8 QVGA;
  // 3..5 make an NTSC camera), frames per second (1..30), frames from one key
  // frame to the next, CBR index (0 off, 1..8 = 128K..3M) and compression
  // (0..255, used while CBR is off; higher means smaller frames).
  int resolution = 0;
  int frame_rate = 30;
  int key_interval = 30;
  int cbr = 0;
  int compression = 128;

  // Audio: on/off, law (0 A-law, 1 u-law), bit-rate index (0..3 = 16..40
  // kbit/s) and the length of one audio payload (capped at 1024 bytes).
  bool audio = true;
  int audio_law = 0;
  int audio_bit_rate = 2;
  int audio_payload_ms = 256;

  // Media time per wall-clock time: 1 is real time, 10 sends ten seconds of
  // stream per second (for tests that need many frames).
  double speed = 1.0;
  // Each picture carries the wall-clock time it was drawn at, just before it
  // is encoded and sent (DrawSendTime), for latency measurements.
  bool stamp_send_time = false;
  // Above 0: the first this many frames are encoded once and then sent
  // again and again, so that a load generator's cameras cost little
  // processor (a key frame still comes every key_interval frames when the
  // count is a multiple of it).
  int loop_frames = 0;
  int max_viewers = 32;  // stream connections beyond this are closed at once

  // Event lines sent by schedule on every open event channel; 0 = off.
  int event_interval_ms = 0;
  std::string event_line = "MOTION 1\r\n";
  std::string event_junk;  // bytes sent in front of each event line

  Faults faults;
  // Called for every record as it is made, on the connection's own thread
  // (so possibly from several threads at once).
  std::function<void(const Record&)> on_record;
  // Keep the records for records() and the waits; off, they only go to
  // on_record (a long-running server then uses no memory for them).
  bool keep_records = true;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every port and starts serving; throws std::runtime_error naming the
  // port when a bind fails. Stop() closes every connection and joins every
  // thread; both may be called again.
  void Start();
  void Stop();
  bool running() const;
  const Options& options() const;
  uint16_t port(Channel channel) const;  // the bound port (after Start)

  // A changed refuse switch is in effect when these return.
  Faults faults() const;
  void SetFaults(const Faults& faults);
  void UpdateFaults(const std::function<void(Faults&)>& change);

  // Received traffic, in order.
  std::vector<Record> records() const;
  std::vector<Record> records(Channel channel) const;
  void ClearRecords();
  // Waits up to `timeout` for a record (made at any time since the last
  // ClearRecords) that `match` accepts, and returns the first one.
  std::optional<Record> WaitFor(const std::function<bool(const Record&)>& match,
                                std::chrono::milliseconds timeout) const;
  // Waits for a record of kind line, login or request with exactly this text.
  bool WaitForLine(Channel channel, std::string_view text, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` records match.
  bool WaitForCount(const std::function<bool(const Record&)>& match, size_t count,
                    std::chrono::milliseconds timeout) const;

  // Event channel: sends these bytes now on every logged-in event channel
  // (with Options::event_junk in front); returns how many got them.
  int SendEvent(std::string_view line);
  int event_connections() const;
  bool WaitForEventConnections(int count, std::chrono::milliseconds timeout) const;

  // Settings as the command line shows them ("video.brightness" -> "128").
  // Keys: see Settings() for the full list.
  std::string setting(const std::string& key) const;
  void set_setting(const std::string& key, const std::string& value);
  // Why set_setting(key, value) would be bad input from a user: an unknown
  // key, a value the command that sets the key refuses, or a bridge port
  // the server's own services hold. Empty when it would be accepted.
  std::string SettingRefusal(const std::string& key, const std::string& value) const;
  std::map<std::string, std::string> settings() const;
  std::array<int, 4> motion_region(int region) const;

  void SetRs485Model(Rs485Model model);

  int stream_clients() const;
  uint64_t video_frames_sent() const;  // handed to stream connections, over all of them

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
