/*
 * Keeps the device's settings as text under dotted names, together with the event history, motion
 * regions and clock offset. The constructor turns the start options into a full table and stores
 * it twice: one copy is edited, the other stays untouched for a restore. The mutex is not
 * recursive, so GetInt and ResolutionCode reach the table through Get without holding the lock.
 * Set and RestoreDefaults also raise the version, which the producer thread compares once per
 * frame.
 */
#include "emulator/device_state.h"

#include <cstdlib>

#include "emulator/resolution.h"

namespace emulator {
namespace {

// Splits the resolution code into a mode and a camera type, which ResolutionCode later joins
// again. Code 4 (NTSC_FIELD), for example, stores "1" for both video.cameratype and video.freq.
std::map<std::string, std::string> StartValues(const Options& o) {
  const ResolutionInfo& res = ResolutionByCode(o.resolution);
  std::map<std::string, std::string> v = {
      {"video.resolution", std::to_string(res.mode)},
      {"video.cameratype", std::to_string(res.ntsc ? 1 : 0)},
      {"video.compression", std::to_string(o.compression)},
      {"video.brightness", "128"},
      {"video.contrast", "128"},
      {"video.saturation", "128"},
      {"video.hue", "128"},
      {"video.piratio", std::to_string(o.key_interval)},
      {"video.framerate", std::to_string(o.frame_rate)},
      {"video.cbr", std::to_string(o.cbr)},
      {"video.freq", res.ntsc ? "1" : "0"},
      {"audio.bitrate", std::to_string(o.audio_bit_rate)},
      {"audio.dataformat", std::to_string(o.audio_law)},
      {"audio.volume", "5"},
      {"audio.onoff", o.audio ? "1" : "0"},
      {"emd.detection", "0"},
      {"emd.sensitivity", "128"},
      {"net.mac", o.mac},
      {"net.flashmac", o.mac},
      {"net.ip", o.bind},
      {"net.netmask", "255.0.0.0"},
      {"net.gateway", o.bind},
      {"net.fixip", o.bind},
      {"net.fixnetmask", "255.0.0.0"},
      {"net.fixgateway", o.bind},
      {"net.dns.0", "0.0.0.0"},
      {"net.dns.1", "0.0.0.0"},
      {"net.dhcp", "0"},
      {"net.dnsenable", "0"},
      {"pppoe.state", "0"},
      {"pppoe.user", ""},
      {"pppoe.password", ""},
      {"pppoe.mtu", "1492"},
      {"pppoe.enable", "0"},
      {"pppoe.notify", "0"},
      {"sntp.zone", "20"},
      {"sntp.server.0", "pool.ntp.org"},
      {"sntp.server.1", ""},
      {"sntp.enable", "0"},
      {"system.name", "VideoServer"},
      {"system.maxviewers", std::to_string(o.max_viewers)},
      {"rs485.recvtimeout", "500"},
      {"rs485.port", std::to_string(o.ports.rs485)},
      {"rs485.baud", "3"},
  };
  // The slot number ends the key, from "smtp.server.0" to "smtp.password.1". Storing empty text
  // makes All list the key, although Get returns the same for an absent one.
  for (int n = 0; n < 2; ++n) {
    std::string i = std::to_string(n);
    for (const char* field : {"server", "sender", "receiver", "user", "password"})
      v["smtp." + std::string(field) + "." + i] = "";
  }
  for (int n = 0; n < 3; ++n) {
    std::string i = std::to_string(n);
    for (const char* field : {"server", "user", "password", "path"})
      v["ftp." + std::string(field) + "." + i] = "";
    v["ftp.port." + i] = "21";
  }
  for (int port : kGpioPorts) {
    std::string p = std::to_string(port);
    v["gpio.direction." + p] = port == kGpioOutputPort ? "1" : "0";
    v["gpio.rising." + p] = "0";
    v["gpio.falling." + p] = "0";
    v["gpio.value." + p] = "0";
  }
  return v;
}

}  // namespace

// values_ is copied from defaults_, which works because the header declares defaults_ first and
// members are built in declaration order.
DeviceState::DeviceState(const Options& options)
    : defaults_(StartValues(options)), values_(defaults_) {}

std::string DeviceState::Get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

// The fallback covers an absent or empty value, not a malformed one: atoi turns "abc" into 0 and
// "12x" into 12.
int DeviceState::GetInt(const std::string& key, int fallback) const {
  std::string text = Get(key);
  if (text.empty()) return fallback;
  return std::atoi(text.c_str());
}

int DeviceState::ResolutionCode() const {
  return ResolutionCodeForMode(GetInt("video.resolution"), GetInt("video.cameratype") == 1);
}

void DeviceState::Set(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  // Raised after the value is stored, so a reader that sees the new number also finds the new
  // value. Storing an equal value counts too.
  ++version_;
}

std::map<std::string, std::string> DeviceState::All() const {
  std::lock_guard lock(mutex_);
  return values_;
}

// Resets history, regions and clock offset along with the settings under one lock, so no reader
// sees a half-restored device.
void DeviceState::RestoreDefaults() {
  {
    std::lock_guard lock(mutex_);
    values_ = defaults_;
    history_.clear();
    regions_ = {};
    clock_offset_ = 0;
  }
  ++version_;
}

std::vector<std::string> DeviceState::History() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void DeviceState::AddHistory(const std::string& entry) {
  std::lock_guard lock(mutex_);
  history_.push_back(entry);
}

void DeviceState::ClearHistory() {
  std::lock_guard lock(mutex_);
  history_.clear();
}

// A region outside 0..9 reads as four zeros, the same as one never set; SetMotionRegion ignores
// such a number.
std::array<int, 4> DeviceState::MotionRegion(int region) const {
  std::lock_guard lock(mutex_);
  if (region < 0 || region >= kMotionRegions) return {};
  return regions_[static_cast<size_t>(region)];
}

void DeviceState::SetMotionRegion(int region, const std::array<int, 4>& corners) {
  std::lock_guard lock(mutex_);
  if (region >= 0 && region < kMotionRegions) regions_[static_cast<size_t>(region)] = corners;
}

long DeviceState::clock_offset() const {
  std::lock_guard lock(mutex_);
  return clock_offset_;
}

void DeviceState::set_clock_offset(long seconds) {
  std::lock_guard lock(mutex_);
  clock_offset_ = seconds;
}

}  // namespace emulator
