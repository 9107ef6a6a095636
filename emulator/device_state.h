#pragma once
// The device's settings as the command line shows them, keyed by name
// ("video.brightness" -> "128"), plus the event history and the motion
// regions. One lock guards all of it; `version` counts every change so the
// stream producer notices new media settings without polling the map.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace emulator {

class DeviceState {
 public:
  explicit DeviceState(const Options& options);

  std::string Get(const std::string& key) const;
  int GetInt(const std::string& key, int fallback = 0) const;
  void Set(const std::string& key, const std::string& value);
  std::map<std::string, std::string> All() const;
  void RestoreDefaults();  // "system restore": back to the start values
  uint64_t version() const { return version_.load(); }
  // The stream's resolution code for the stored mode and camera; -1 if none.
  int ResolutionCode() const;

  // Event history ("loginfo").
  std::vector<std::string> History() const;
  void AddHistory(const std::string& entry);
  void ClearHistory();

  std::array<int, 4> MotionRegion(int region) const;
  void SetMotionRegion(int region, const std::array<int, 4>& corners);

  // Seconds the device clock runs ahead of the host clock ("net set sntp").
  long clock_offset() const;
  void set_clock_offset(long seconds);

 private:
  std::map<std::string, std::string> defaults_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> history_;
  std::array<std::array<int, 4>, 10> regions_{};
  long clock_offset_ = 0;
  std::atomic<uint64_t> version_{0};
};

// The four GPIO ports of the device: 0..2 inputs, 6 the output.
inline constexpr std::array<int, 4> kGpioPorts = {0, 1, 2, 6};
inline constexpr int kGpioOutputPort = 6;
inline constexpr int kMotionRegions = 10;

}  // namespace emulator
