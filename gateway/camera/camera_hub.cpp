/*
 * Keeps one supervisor per configured camera and gives the rest of the gateway a single place to
 * reach cameras by name. Apply is the only way the set changes: it compares the wanted
 * configurations with the running supervisors, stops what no longer fits, then starts what is new.
 * Commands look up the supervisor with Find and hand it the work, while snapshots go through the
 * picture store, which is also the hub's first listener. The camera map, the lingering supervisors
 * and the listener list each have their own mutex, and slow work runs after the camera map is
 * unlocked.
 */
#include "camera/camera_hub.h"

#include <algorithm>
#include <cctype>

#include "camera/camera_supervisor.h"
#include "camera/settings_access.h"
#include "core/log.h"

namespace kit::gateway {

struct StateRow {
  CameraState state;
  const char* name;
};
constexpr StateRow kStates[] = {{CameraState::Connecting, "connecting"},
                                {CameraState::Streaming, "streaming"},
                                {CameraState::Reconnecting, "reconnecting"},
                                {CameraState::Failed, "failed"},
                                {CameraState::Stopped, "stopped"}};

// A linear search of kStates; a state without a row there comes out as "unknown", so a new
// enumerator needs a row too.
const char* CameraStateName(CameraState state) {
  for (const auto& row : kStates)
    if (row.state == state) return row.name;
  return "unknown";
}

struct FailureRow {
  CommandFailure failure;
  const char* name;
};
constexpr FailureRow kFailures[] = {{CommandFailure::None, "ok"},
                                    {CommandFailure::UnknownCamera, "unknown camera"},
                                    {CommandFailure::UnknownMember, "unknown member"},
                                    {CommandFailure::BadValue, "bad value"},
                                    {CommandFailure::NotConnected, "not connected"},
                                    {CommandFailure::Device, "device error"}};

// CommandFailure::None reads as "ok", and a value without a row falls back to "error".
const char* CommandFailureName(CommandFailure failure) {
  for (const auto& row : kFailures)
    if (row.failure == failure) return row.name;
  return "error";
}

CameraHub::CameraHub(HubOptions options) : options_(options) { listeners_.push_back(&pictures_); }

// Supervisors hold a reference to this hub, so they are told to stop here, while its members still
// exist.
CameraHub::~CameraHub() {
  pictures_.WakeAll();
  StopAll();
}

// Runs on a thread of its own for each camera that Apply drops, so several calls, and their
// OnCameraRemoved notifications, can overlap.
void CameraHub::StopCamera(const std::shared_ptr<CameraSupervisor>& camera) {
  LogInfo("camera", camera->config().name, "stopping");
  camera->Stop(options_.stop_deadline);
  // Stop can return at its deadline with work still going on. Such a supervisor is remembered by
  // name for Quiet, through a weak pointer that doesn't prolong its life.
  if (!camera->finished()) {
    std::lock_guard lock(lingering_mutex_);
    lingering_[camera->config().name] = camera;
  }
  Notify([&](CameraListener& l) { l.OnCameraRemoved(camera->config().name); });
}

bool CameraHub::Quiet(const std::string& camera) const {
  {
    std::lock_guard lock(cameras_mutex_);
    if (cameras_.count(camera)) return false;
  }
  std::lock_guard lock(lingering_mutex_);
  const auto it = lingering_.find(camera);
  if (it == lingering_.end()) return true;
  // An expired pointer means the supervisor has been destroyed, which counts the same as finished;
  // either way the entry is dropped.
  const auto supervisor = it->second.lock();
  if (supervisor && !supervisor->finished()) return false;
  lingering_.erase(it);
  return true;
}

// A camera whose connection settings changed is handled as a removal plus an addition: the first
// loop erases it, so the second finds its name free and builds a new supervisor. One whose
// connection is the same keeps its supervisor and the configuration that was made with.
void CameraHub::Apply(const std::vector<CameraConfig>& cameras) {
  std::vector<std::shared_ptr<CameraSupervisor>> stopped;
  std::vector<std::shared_ptr<CameraSupervisor>> started;
  {
    std::lock_guard lock(cameras_mutex_);
    for (auto it = cameras_.begin(); it != cameras_.end();) {
      auto wanted = std::find_if(cameras.begin(), cameras.end(),
                                 [&](const CameraConfig& c) { return c.name == it->first; });
      if (wanted == cameras.end() || !wanted->SameConnection(it->second->config())) {
        stopped.push_back(it->second);
        it = cameras_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& config : cameras) {
      // This also settles duplicate names in the list: the first entry wins, as it does in the
      // find_if above.
      if (cameras_.count(config.name)) continue;
      auto camera = std::make_shared<CameraSupervisor>(config, *this, options_);
      cameras_[config.name] = camera;
      started.push_back(camera);
    }
  }
  // Stopping one camera takes up to its deadline; all of them at once take
  // no longer than one.
  std::vector<std::thread> stopping;
  for (auto& camera : stopped) stopping.emplace_back([this, camera] { StopCamera(camera); });
  // Joining before the start loop means a replaced camera's OnCameraRemoved comes before its
  // OnCameraAdded.
  for (auto& t : stopping) t.join();
  for (auto& camera : started) {
    // Listeners hear of the camera before Start, so they know its name before it begins to run.
    Notify([&](CameraListener& l) { l.OnCameraAdded(camera->config().name); });
    LogInfo("camera", camera->config().name, "starting (" + camera->config().address + ")");
    camera->Start();
  }
}

void CameraHub::StopAll() { Apply({}); }

// Adding the same listener twice leaves one entry, so one RemoveListener takes it out. The hub
// stores the bare pointer and never deletes it.
void CameraHub::AddListener(CameraListener* listener) {
  std::unique_lock lock(listeners_mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void CameraHub::RemoveListener(CameraListener* listener) {
  std::unique_lock lock(listeners_mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// The shared pointer keeps the supervisor alive for the caller even if Apply drops the camera
// meanwhile.
std::shared_ptr<CameraSupervisor> CameraHub::Find(const std::string& camera) const {
  std::lock_guard lock(cameras_mutex_);
  auto it = cameras_.find(camera);
  return it == cameras_.end() ? nullptr : it->second;
}

std::vector<std::string> CameraHub::Names() const {
  std::lock_guard lock(cameras_mutex_);
  std::vector<std::string> names;
  for (const auto& [name, camera] : cameras_) names.push_back(name);
  return names;
}

// Copies the pointers under the lock and asks each supervisor afterwards, so a slow answer doesn't
// block Find or Apply.
std::vector<CameraStatus> CameraHub::Status() const {
  std::vector<std::shared_ptr<CameraSupervisor>> all;
  {
    std::lock_guard lock(cameras_mutex_);
    for (const auto& [name, camera] : cameras_) all.push_back(camera);
  }
  std::vector<CameraStatus> out;
  for (const auto& camera : all) out.push_back(camera->Status());
  return out;
}

std::optional<CameraStatus> CameraHub::Status(const std::string& camera) const {
  auto found = Find(camera);
  if (!found) return std::nullopt;
  return found->Status();
}

std::optional<CameraConfig> CameraHub::ConfigOf(const std::string& camera) const {
  auto found = Find(camera);
  if (!found) return std::nullopt;
  return found->config();
}

namespace {

CommandResult NoCamera(const std::string& camera) {
  return CommandResult::Fail(CommandFailure::UnknownCamera, "no camera \"" + camera + "\"");
}

}  // namespace

CommandResult CameraHub::GetSetting(const std::string& camera, const std::string& path) {
  auto found = Find(camera);
  if (!found) return NoCamera(camera);
  return found->WithControl([&](host::ControlHost& host) { return ReadSetting(host, path); });
}

CommandResult CameraHub::SetSetting(const std::string& camera, const std::string& path,
                                    const nlohmann::json& value) {
  auto found = Find(camera);
  if (!found) return NoCamera(camera);
  return found->WithControl(
      [&](host::ControlHost& host) { return WriteSetting(host, path, value); });
}

CommandResult CameraHub::GetSettings(const std::string& camera) {
  auto found = Find(camera);
  if (!found) return NoCamera(camera);
  return found->WithControl([&](host::ControlHost& host) { return ReadAllSettings(host); });
}

CommandResult CameraHub::Call(const std::string& camera, const std::string& path,
                              const nlohmann::json& arguments) {
  auto found = Find(camera);
  if (!found) return NoCamera(camera);
  return found->WithControl(
      [&](host::ControlHost& host) { return CallMethod(host, path, arguments); });
}

nlohmann::json CameraHub::DescribeSettings() const { return DescribeCatalog(); }

// A PTZ request becomes the path of an HTTP request line to the device:
// only visible characters without spaces, and no way up the path.
bool ValidPtzRequest(const std::string& request) {
  if (request.empty() || request.size() > 128 || request.find("..") != std::string::npos)
    return false;
  // A space would end the path and a line break the request line; 0x21 to 0x7E is what remains.
  for (unsigned char c : request)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

// Two digits make a byte, so 256 characters are the 128 bytes Rs485Send allows: "0A1F" passes as
// two bytes, "0A1" fails for its odd length.
bool ValidHex(const std::string& text) {
  if (text.empty() || text.size() > 256 || text.size() % 2 != 0) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

// The request is checked before the camera is looked up, so a bad one gives BadValue even for an
// unknown name.
CommandResult CameraHub::Ptz(const std::string& camera, const std::string& request, int last_out_ms,
                             int interval_ms) {
  if (!ValidPtzRequest(request))
    return CommandResult::Fail(CommandFailure::BadValue,
                               "a PTZ request is 1 to 128 visible "
                               "characters without spaces or \"..\"");
  return Call(camera, "PTZ.Control", nlohmann::json::array({request, last_out_ms, interval_ms}));
}

CommandResult CameraHub::Rs485Send(const std::string& camera, const std::string& hex,
                                   std::chrono::milliseconds wait) {
  if (!ValidHex(hex))
    return CommandResult::Fail(CommandFailure::BadValue,
                               "RS485 data is 1 to 128 bytes as hexadecimal digits");
  auto found = Find(camera);
  if (!found) return NoCamera(camera);
  return found->Rs485Exchange(hex, wait);
}

SnapshotResult CameraHub::Snapshot(const std::string& camera, const SnapshotRequest& request) {
  if (!Find(camera))
    return {CommandFailure::UnknownCamera, "no camera \"" + camera + "\"", {}, 0, 0};
  // Compared with receive_us below, so both must count microseconds of the steady clock.
  const std::int64_t asked_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
  std::string why;
  // A camera nobody decodes: its newest key frame's picture, made here
  // (or made already), with no thread and no frame after it decoded.
  if (!request.next_picture && !request.next_key_frame)
    if (const PictureRef kept = pictures_.KeptPicture(camera)) {
      const JpegRef jpeg = pictures_.Jpeg(camera, kept, request.width, request.quality, why);
      if (!jpeg) return {CommandFailure::Device, why, {}, 0, 0};
      return {CommandFailure::None, {}, jpeg->data, jpeg->width, jpeg->height};
    }
  const auto pictures = pictures_.OnePicture(camera);
  // Read once, so the bar stays put during the wait. With 5000000 here, a picture received at
  // 5000000 passes and one at 4900000 doesn't.
  const std::int64_t current_us = pictures->current_us();
  const auto accept = [&](const Picture& p) {
    // next_key_frame takes precedence when both flags are set. Both demand a time strictly after
    // the request, so a picture already received can't satisfy them.
    if (request.next_key_frame) return p.key() && p.receive_us() > asked_us;
    if (request.next_picture) return p.receive_us() > asked_us;
    return p.receive_us() >= current_us;
  };
  const PictureRef picture = pictures->Wait(accept, request.wait);
  if (!picture)
    return {
        CommandFailure::NotConnected, "no picture from camera \"" + camera + "\" yet", {}, 0, 0};
  const JpegRef jpeg = pictures->Jpeg(picture, request.width, request.quality, why);
  if (!jpeg) return {CommandFailure::Device, why, {}, 0, 0};
  return {CommandFailure::None, {}, jpeg->data, jpeg->width, jpeg->height};
}

}  // namespace kit::gateway
