#pragma once
// SVS_CommandConn: the short-lived port-80 connection on which the server
// object logs in and reads the server's MAC address before requesting the
// stream.
#include "network/mac_address.h"
#include "network/simple_client_object.h"
#include "network/timeouts.h"

namespace stravo {

class SVS_CommandConn : public SimpleClientObject {
 public:
  static constexpr int kLoginLineSize = 500;
  static constexpr int kReplySize = 1000;
  static constexpr int kMacTextSize = 200;

  SVS_CommandConn();
  ~SVS_CommandConn() override;

  // The login exchange on the open connection: login line, any reply, MAC
  // query, MAC reply. The reply texts are not examined beyond the MAC.
  bool Login(const char* user, const char* password);
  // Receives until the data received so far ends in CR LF; false once size
  // bytes have come without it.
  bool ReceiveLine(char* buffer, int size, int* count);
  // One receive step, waiting up to the reply time-out.
  bool ReceiveSome(char* buffer, int size, int* bytes_recv_ptr);

  // Does nothing: the command connection has no one to tell.
  void DisconnectionHandler(bool by_error) override;

  const MacAddress& Mac() const { return mac; }
  void SetTimeouts(const NetworkTimeouts& timeouts) { reply_ms = timeouts.reply_ms; }

 private:
  MacAddress mac{};
  int reply_ms = NetworkTimeouts{}.reply_ms;
};

}  // namespace stravo
