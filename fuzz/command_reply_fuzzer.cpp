// Whole command-line exchanges against a server that answers with outside
// lines: the mode switch, then the reply phase of every catalogue row
// (acknowledged, enumerated, text, number and silent replies), with the
// client's receive thread and line hand-off as the control runs them.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "config/command_line_client.h"
#include "core/catalogue_rows.h"
#include "fuzz_support.h"

namespace {

namespace cmd = vistrel::config::cmd;
using vistrel::config::CommandRow;

// The first input byte, modulo the number of rows, is the index into this table: byte 0 picks
// video_show_resolution and byte 1 video_set_resolution. Inserting, removing or reordering rows
// therefore changes which command a saved input runs. One byte has 256 values, so a row beyond
// index 255 could not be reached.
const CommandRow* const kRows[] = {
    &cmd::video_show_resolution,
    &cmd::video_set_resolution,
    &cmd::video_show_cameratype,
    &cmd::video_show_compression,
    &cmd::video_set_compression,
    &cmd::video_show_brightness,
    &cmd::video_set_brightness,
    &cmd::video_show_contrast,
    &cmd::video_set_contrast,
    &cmd::video_show_saturation,
    &cmd::video_set_saturation,
    &cmd::video_show_hue,
    &cmd::video_set_hue,
    &cmd::video_show_piratio,
    &cmd::video_set_piratio,
    &cmd::video_show_framerate,
    &cmd::video_set_framerate,
    &cmd::video_show_cbr,
    &cmd::video_set_cbr,
    &cmd::video_show_freq,
    &cmd::video_set_freq,
    &cmd::audio_show_bitrate,
    &cmd::audio_set_bitrate,
    &cmd::audio_show_dataformat,
    &cmd::audio_set_dataformat,
    &cmd::audio_show_volume,
    &cmd::audio_set_volume,
    &cmd::audio_show_onoff,
    &cmd::audio_set_onoff,
    &cmd::emd_show_detection,
    &cmd::emd_set_detection,
    &cmd::emd_show_sensitivity,
    &cmd::emd_set_sensitivity,
    &cmd::net_show_mac,
    &cmd::net_set_mac,
    &cmd::net_show_flashmac,
    &cmd::net_show_ip,
    &cmd::net_show_netmask,
    &cmd::net_show_gateway,
    &cmd::net_show_fixip,
    &cmd::net_show_fixnetmask,
    &cmd::net_show_fixgateway,
    &cmd::net_show_dns_server,
    &cmd::net_set_ip,
    &cmd::net_set_dns_servers,
    &cmd::net_set_dns_server,
    &cmd::net_clean_dns,
    &cmd::net_show_dhcp_enable,
    &cmd::net_set_dhcp_enable,
    &cmd::net_show_dns_enable,
    &cmd::net_set_dns_enable,
    &cmd::net_show_pppoe_state,
    &cmd::net_show_pppoe_user,
    &cmd::net_set_pppoe_user,
    &cmd::net_show_pppoe_password,
    &cmd::net_set_pppoe_password,
    &cmd::net_show_pppoe_mtu,
    &cmd::net_set_pppoe_mtu,
    &cmd::net_show_pppoe_enable,
    &cmd::net_set_pppoe_enable,
    &cmd::net_show_pppoe_notify,
    &cmd::net_set_pppoe_notify,
    &cmd::net_show_smtp_server,
    &cmd::net_set_smtp_server,
    &cmd::net_show_smtp_sender,
    &cmd::net_set_smtp_sender,
    &cmd::net_show_smtp_receiver,
    &cmd::net_set_smtp_receiver,
    &cmd::net_show_smtp_user,
    &cmd::net_set_smtp_user,
    &cmd::net_show_smtp_password,
    &cmd::net_set_smtp_password,
    &cmd::net_set_smtp_sendmail,
    &cmd::net_show_sntp_date,
    &cmd::net_set_sntp_date,
    &cmd::net_show_sntp_time,
    &cmd::net_set_sntp_time,
    &cmd::net_show_sntp_zone,
    &cmd::net_set_sntp_zone,
    &cmd::net_show_sntp_server,
    &cmd::net_set_sntp_server,
    &cmd::net_show_sntp_enable,
    &cmd::net_set_sntp_enable,
    &cmd::net_show_ftp_server,
    &cmd::net_set_ftp_server,
    &cmd::net_show_ftp_user,
    &cmd::net_set_ftp_user,
    &cmd::net_show_ftp_password,
    &cmd::net_set_ftp_password,
    &cmd::net_show_ftp_port,
    &cmd::net_set_ftp_port,
    &cmd::net_show_ftp_path,
    &cmd::net_set_ftp_path,
    &cmd::set_ftp_upload,
    &cmd::system_show_name,
    &cmd::system_set_name,
    &cmd::system_reboot,
    &cmd::system_restore,
    &cmd::system_show_liveviewers,
    &cmd::system_show_maxviewers,
    &cmd::loginfo_show_count,
    &cmd::loginfo_show_info,
    &cmd::loginfo_set_addhistory,
    &cmd::loginfo_set_cleanhistory,
    &cmd::gpio_show_direction,
    &cmd::gpio_set_direction,
    &cmd::gpio_show_rising,
    &cmd::gpio_set_rising,
    &cmd::gpio_show_falling,
    &cmd::gpio_set_falling,
    &cmd::gpio_show_value,
    &cmd::gpio_set_value,
    &cmd::utility_snapshot,
    &cmd::utility_snapiframe,
    &cmd::rs485_show_recvtimeout,
    &cmd::rs485_set_recvtimeout,
    &cmd::rs485_show_port,
    &cmd::rs485_set_port,
    &cmd::rs485_show_baud,
    &cmd::rs485_set_baud,
};

// Put in front of the outside bytes when the second input byte is odd, so those bytes follow a
// well-formed mode line instead of having to form one themselves.
constexpr std::string_view kModeLine = "SIMPLE MODE\r\n";

// Port 23 on an address of its own; each connection gets the bytes of the
// current input, then the server closes it.
class Server {
 public:
  // Listens before the thread exists, so a client can connect as soon as the constructor returns,
  // even if Serve has not reached accept4 yet: the connection waits in the backlog.
  Server() : socket_(kit::fuzz::Listen(address_, vistrel::CommandLineClient::kCommandPort)) {
    if (socket_ < 0) __builtin_trap();
    // Started in the body, when lock_ and reply_ are already constructed, because Serve uses both.
    thread_ = std::thread([this] { Serve(); });
    // Destroying a joinable std::thread would terminate the process. The captured this stays valid
    // because the harness never deletes its server.
    thread_.detach();  // serves until the process ends
  }
  const std::string& address() const { return address_; }
  // Sets what later connections are sent. A connection whose reply is already copied keeps the old
  // text, so call this before the client connects.
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> guard(lock_);
    reply_ = std::move(reply);
  }

 private:
  // Serves one connection at a time: WriteAllAndClose returns only once that client has closed or
  // the socket fails, and the next client waits in the backlog until then.
  void Serve() {
    for (;;) {
      const int served = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (served < 0) continue;
      std::string reply;
      {
        // The lock covers only the copy. Holding it through the blocking write would make SetReply
        // wait for a client that is still connected.
        std::lock_guard<std::mutex> guard(lock_);
        reply = reply_;
      }
      kit::fuzz::WriteAllAndClose(served, reply);
    }
  }

  // Must stay declared above socket_: members are initialised in declaration order, and the
  // constructor passes this address to Listen.
  std::string address_ = kit::fuzz::LoopbackAddress();
  int socket_;
  std::mutex lock_;
  std::string reply_;
  std::thread thread_;
};

}  // namespace

// Turns one input into one command: the reply is stored with the server first, then a fresh client
// connects, runs the chosen row and has its result checked. An empty input is valid too: both
// choices read as 0, giving the first row, no mode line and an empty reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::PrepareProcess();
  static Server* server = new Server;  // lives as long as the process

  // One byte picks the row, one whether the mode line comes first; the
  // rest is what the server says.
  kit::fuzz::InputReader input(data, size);
  // The row byte must be read before the mode byte, as saved inputs depend on that order. For
  // example, bytes 1, 1 and then "OK" run video_set_resolution against the reply "SIMPLE
  // MODE\r\nOK".
  const CommandRow& row = *kRows[input.Choice(std::size(kRows))];
  const bool mode_first = (input.Byte() & 1) != 0;
  std::string reply(mode_first ? kModeLine : std::string_view{});
  reply.append(input.Rest());
  // The reply owns a copy of the input bytes, since the server thread may still be sending after
  // this function returns and the fuzzer's buffer is gone.
  server->SetReply(std::move(reply));

  vistrel::CommandLineClient client;
  vistrel::ExchangeTimings timings;
  // Connecting gets a full second, while the pauses below are cut to a few milliseconds so that
  // each input finishes quickly.
  timings.connect_wait_ms = 1000;
  timings.pause_after_line_ms = 1;
  timings.fixed_wait_override_ms = 5;
  client.SetTimingsForTesting(timings);
  client.SetTimeout(5);
  // The address text belongs to the static server, so the pointer outlives the client.
  client.SetCredentials(server->address().c_str(), "admin", "secret");
  vistrel::ReplyValue value;
  // A failed command is an ordinary outcome for arbitrary replies and is not checked. After a
  // success the text may be exactly kMaxTextValue long, but one character more traps.
  if (client.RunCommand(row, "fuzz", &value) && value.text.size() > vistrel::config::kMaxTextValue)
    __builtin_trap();
  return 0;
}
