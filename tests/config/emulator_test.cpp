// The configuration objects against the simulated server: every readable
// property reads, and writes reach the device's settings and read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "emulator/emulator.h"
#include "every_read.h"
#include "every_write.h"
#include "loopback.h"

namespace config_test {
namespace {

using namespace vistrel::config;

// A running server with a control pointed at it, built afresh by each test so that settings
// written in one do not reach another.
struct Device {
  // The inner parentheses make this a comma expression, not two arguments: Start() returns first,
  // then the bind address is passed on to the control.
  Device() : server(make_options()), control((server.Start(), server.options().bind)) {}

  // Static because it runs in the initialiser list, before the members exist. The address
  // requested here is also the one the control gets, through server.options().
  static emulator::Options make_options() {
    emulator::Options options;
    options.bind = kit::test::unique_loopback_address();
    return options;
  }

  // Must stay declared before the control: members are built in this order and destroyed in
  // reverse, so the server is started before the control is built and outlives it.
  emulator::Server server;
  ConfiguredControl control;
};

TEST(AgainstTheSimulatedServer, EveryReadablePropertyReads) {
  Device device;
  // EXPECT lets the loop go on after a failure, so one run names all the properties that fail. The
  // check after it also catches an error code recorded although the call returned S_OK.
  for (const Read& read : every_read())
    EXPECT_EQ(read.call(device.control.objects), S_OK) << read.name;
  EXPECT_TRUE(device.control.control.codes().empty());
}

// Every command the objects send is one the server knows, in its form.
TEST(AgainstTheSimulatedServer, EveryWriteIsAccepted) {
  Device device;
  // The writes run in list order against one device, so later ones meet the settings left by
  // earlier ones.
  for (const Write& write : every_write())
    EXPECT_EQ(write.call(device.control.objects), S_OK) << write.name;
  EXPECT_TRUE(device.control.control.codes().empty());
}

// All objects of one control share its client: member calls from several
// threads run one whole exchange after the other.
TEST(AgainstTheSimulatedServer, CallsFromSeveralThreadsTakeTurns) {
  Device device;
  Objects& o = device.control.objects;
  std::vector<std::thread> threads;
  // Atomic because the four threads count into it at the same time.
  std::atomic<int> succeeded{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop changes it while threads run; the rest is taken
    // by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        short value = 0;
        // Odd threads read the brightness, expected to be 128, and even ones the MTU, expected to
        // be 1492. As the two values differ, a reply delivered to the wrong caller would not be
        // counted.
        HRESULT hr = t % 2 ? o.base->get_Brightness(&value) : o.pppoe->get_MTU(&value);
        if (hr == S_OK && value == (t % 2 ? 128 : 1492)) ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with five reads each give 20 when every read succeeds with its own value.
  EXPECT_EQ(succeeded.load(), 20);
  EXPECT_TRUE(device.control.control.codes().empty());
}

// Takes over the BSTR: the text is copied out before the string is freed, and the caller must not
// use or free it again.
std::string text_of(BSTR b) {
  std::string s = vistrel::TextFromBstr(b);
  SysFreeString(b);
  return s;
}

// One property written through the objects and then checked from two sides: `setting` is the
// server's key, compared with `setting_value`, and `read_back` is what the getter should yield as
// text.
struct RoundTrip {
  const char* name;
  std::function<HRESULT(Objects&)> write;
  std::function<std::string(Objects&)> read;
  std::string read_back;
  const char* setting;
  std::string setting_value;
};
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class WriteAndReadBack : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriteAndReadBack, ReachesTheDevice) {
  const RoundTrip& c = GetParam();
  Device device;
  Objects& o = device.control.objects;
  // ASSERT ends the case here, as the later checks mean nothing after a failed write. The server's
  // setting is checked before the getter runs, which tells a write that did not arrive from a
  // value misread on the way back.
  ASSERT_EQ(c.write(o), S_OK);
  EXPECT_EQ(device.server.setting(c.setting), c.setting_value);
  EXPECT_EQ(c.read(o), c.read_back);
  EXPECT_TRUE(device.control.control.codes().empty());
}

template <class F>
std::string shown(F&& get) {
  // Starting from kUntouched exposes a getter that returns S_OK without storing anything, as that
  // value would appear in the text.
  short v = kUntouched;
  HRESULT hr = get(&v);
  return hr == S_OK ? std::to_string(v) : "failed";
}

// Object indexes and server keys need not agree: GPIO port 3 is stored under "gpio.value.6", while
// mail server 1 and FTP server 2 keep their numbers in "smtp.server.1" and "ftp.port.2".
INSTANTIATE_TEST_SUITE_P(
    Settings, WriteAndReadBack,
    ::testing::Values(
        RoundTrip{
            "Brightness", [](Objects& o) { return o.base->put_Brightness(77); },
            [](Objects& o) { return shown([&](short* v) { return o.base->get_Brightness(v); }); },
            "77", "video.brightness", "77"},
        RoundTrip{"AudioVolume",
                  [](Objects& o) { return o.base->put_AudioVolume(zelAudioVolume7); },
                  [](Objects& o) {
                    // This getter fills an enum, not a short, so shown() does not fit and the
                    // steps are written out.
                    ZelVSAudioVolume v{};
                    return o.base->get_AudioVolume(&v) == S_OK ? std::to_string(v) : "failed";
                  },
                  "7", "audio.volume", "7"},
        RoundTrip{
            "AudioOff", [](Objects& o) { return o.base->put_AudioEnabled(VARIANT_FALSE); },
            [](Objects& o) { return shown([&](short* v) { return o.base->get_AudioEnabled(v); }); },
            "0", "audio.onoff", "0"},
        RoundTrip{
            "Sensitivity", [](Objects& o) { return o.emd->put_Sensitivity(200); },
            [](Objects& o) { return shown([&](short* v) { return o.emd->get_Sensitivity(v); }); },
            "200", "emd.sensitivity", "200"},
        RoundTrip{
            "OutputValue", [](Objects& o) { return o.gpio->put_Value(3, 1); },
            [](Objects& o) { return shown([&](short* v) { return o.gpio->get_Value(3, v); }); },
            "1", "gpio.value.6", "1"},
        RoundTrip{"Mtu", [](Objects& o) { return o.pppoe->put_MTU(1400); },
                  [](Objects& o) { return shown([&](short* v) { return o.pppoe->get_MTU(v); }); },
                  "1400", "pppoe.mtu", "1400"},
        RoundTrip{"Zone", [](Objects& o) { return o.sntp->put_Zone(8); },
                  [](Objects& o) { return shown([&](short* v) { return o.sntp->get_Zone(v); }); },
                  "8", "sntp.zone", "8"},
        RoundTrip{"MailServer",
                  [](Objects& o) {
                    BSTR b = SysAllocString(u"smtp.example.com");
                    // The result is held in a variable so that the BSTR is freed whether the write
                    // succeeds or fails.
                    HRESULT hr = o.smtp->put_MailServer(zelMailServer1, b);
                    SysFreeString(b);
                    return hr;
                  },
                  [](Objects& o) {
                    BSTR b = nullptr;
                    // On success text_of() takes the returned BSTR and frees it.
                    return o.smtp->get_MailServer(zelMailServer1, &b) == S_OK ? text_of(b)
                                                                              : "failed";
                  },
                  "smtp.example.com", "smtp.server.1", "smtp.example.com"},
        RoundTrip{"FtpPort", [](Objects& o) { return o.ftp->put_Port(zelFTPServerID2, 2121); },
                  [](Objects& o) {
                    return shown([&](short* v) { return o.ftp->get_Port(zelFTPServerID2, v); });
                  },
                  "2121", "ftp.port.2", "2121"},
        RoundTrip{"SystemName",
                  [](Objects& o) {
                    BSTR b = SysAllocString(u"Gate");
                    HRESULT hr = o.system->put_Name(b);
                    SysFreeString(b);
                    return hr;
                  },
                  [](Objects& o) {
                    BSTR b = nullptr;
                    return o.system->get_Name(&b) == S_OK ? text_of(b) : "failed";
                  },
                  "Gate", "system.name", "Gate"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace config_test
