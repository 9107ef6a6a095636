#pragma once
// The twelve configuration objects of one control, linked to a fake control
// and a real command-line client that talks to a scripted server.
#include <string>

#include "config/base_config.h"
#include "config/command_line_client.h"
#include "config/emd_config.h"
#include "config/ftp_config.h"
#include "config/gpio_config.h"
#include "config/log_config.h"
#include "config/net_config.h"
#include "config/pppoe_config.h"
#include "config/smtp_config.h"
#include "config/sntp_config.h"
#include "config/system_config.h"
#include "config/user_config.h"
#include "config/utility_config.h"
#include "fake_control.h"

namespace config_test {

// Reply waits in these tests: short, so that silent servers cost little.
inline constexpr short kTestTimeoutMs = 250;

struct Objects {
  vistrel::config::ZelBaseConfig* base = new vistrel::config::ZelBaseConfig;
  vistrel::config::ZelVSEmdMD* emd = new vistrel::config::ZelVSEmdMD;
  vistrel::config::ZelVSGPIOCtl* gpio = new vistrel::config::ZelVSGPIOCtl;
  vistrel::config::ZelVSUtility* utility = new vistrel::config::ZelVSUtility;
  vistrel::config::ZelVSNetConfig* net = new vistrel::config::ZelVSNetConfig;
  vistrel::config::ZelVSPPPOEConfig* pppoe = new vistrel::config::ZelVSPPPOEConfig;
  vistrel::config::ZelVSSMTPConfig* smtp = new vistrel::config::ZelVSSMTPConfig;
  vistrel::config::ZelVSSNTPConfig* sntp = new vistrel::config::ZelVSSNTPConfig;
  vistrel::config::ZelVSFTPConfig* ftp = new vistrel::config::ZelVSFTPConfig;
  vistrel::config::ZelVSSystemConfig* system = new vistrel::config::ZelVSSystemConfig;
  vistrel::config::ZelVSLOGConfig* log = new vistrel::config::ZelVSLOGConfig;
  vistrel::config::ZelVSUserConfig* user = new vistrel::config::ZelVSUserConfig;

  template <class F>
  void each(F&& f) {
    f(base), f(emd), f(gpio), f(utility), f(net), f(pppoe);
    f(smtp), f(sntp), f(ftp), f(system), f(log), f(user);
  }
  void link(vistrel::ControlServices* control, vistrel::CommandLineClient* client) {
    each([&](auto* o) { o->SetLinks(control, client); });
  }
  ~Objects() {
    each([](auto* o) { o->Release(); });
  }
};

// A control connected to `address`, its client and its objects.
struct ConfiguredControl {
  explicit ConfiguredControl(const std::string& address) {
    control.address = address;
    control.timeout_ms = kTestTimeoutMs;
    client.SetOwner(&control);
    vistrel::ExchangeTimings timings;
    timings.fixed_wait_override_ms = kTestTimeoutMs;
    client.SetTimingsForTesting(timings);
    objects.link(&control, &client);
  }

  FakeControl control;
  vistrel::CommandLineClient client;
  Objects objects;
};

// An out-value as text: "untouched" while it still holds what the test put
// in, else the number or the text.
inline constexpr short kUntouched = -32001;
std::string render(short value);
std::string render(int value);
std::string render(BSTR text);  // frees the text

}  // namespace config_test
