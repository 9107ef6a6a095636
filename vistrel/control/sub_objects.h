#pragma once
// The control's fifteen configuration objects, in the order in which they
// are created and released. Each holds plain links back to the control and
// to the command-line client; the control holds one reference on each.
#include <array>
#include <cstddef>

#include "core/control_services.h"

namespace vistrel {

class CommandLineClient;
namespace config {
class ConfigCore;
}

enum class SubObject : std::size_t {
  kBase,
  kNet,
  kLog,
  kSystem,
  kSMTP,
  kSNTP,
  kFTP,
  kUser,
  kRS485,
  kEmbededMotionDetection,
  kEventChannel,
  kPTZ,
  kGPIO,
  kPPPOE,
  kUtility,
};
inline constexpr std::size_t kSubObjectCount = 15;

class SubObjects {
 public:
  SubObjects() = default;
  ~SubObjects() { ReleaseAll(); }
  SubObjects(const SubObjects&) = delete;
  SubObjects& operator=(const SubObjects&) = delete;

  // Creates the objects in order and links each; stops at the first that
  // cannot be created (false), leaving the rest absent.
  // `refused` (a test seam) names one object whose creation fails as if
  // memory had run out.
  bool CreateAll(ControlServices* control, CommandLineClient* client, int refused = -1);
  // Unlinks every object, so that a host still holding one gets a refusal
  // rather than a call into a released control, then drops the control's
  // references in order.
  void ReleaseAll();
  // The object, or null when its creation failed.
  IDispatch* Get(SubObject which) const { return entries_[static_cast<std::size_t>(which)].object; }

 private:
  struct Entry {
    IDispatch* object = nullptr;
    config::ConfigCore* links = nullptr;
  };
  std::array<Entry, kSubObjectCount> entries_{};
};

}  // namespace vistrel
