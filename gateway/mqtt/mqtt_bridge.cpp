/*
 * Moves data both ways between the cameras and the MQTT broker. Camera calls update a per-camera
 * record under mutex_ and publish through the outbox, which passes messages to the client. Broker
 * messages go the other way: the client's handler parses the topic and queues a job, which runs
 * the command and publishes an error or a setting's new value. A ticker thread adds what depends
 * on time alone, motion turning OFF and frame rates. Start hands over its first messages before it
 * connects; Stop ends the ticker, the jobs and the listening before it sends the last "offline"
 * messages.
 */
#include "mqtt/mqtt_bridge.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/log.h"
#include "core/metrics_writer.h"
#include "core/utc_time.h"
#include "kernel/thread_name.h"
#include "mqtt/command_payloads.h"
#include "mqtt/discovery.h"
#include "mqtt/event_message.h"

namespace kit::gateway::mqtt {
namespace {

using nlohmann::json;
constexpr const char* kComponent = "mqtt";
constexpr size_t kJobWorkers = 4;
constexpr size_t kJobsPerCamera = 64;
constexpr auto kSnapshotWait = std::chrono::milliseconds(3000);

// The command's topic below PREFIX/CAMERA/, as error messages name it.
std::string CommandName(const CommandTopic& command) {
  switch (command.kind) {
    case CommandKind::ptz: return "ptz/set";
    case CommandKind::rs485: return "rs485/send";
    case CommandKind::setting: break;
  }
  return "settings/" + command.setting + "/set";
}

// The broker itself publishes this retained message when the link ends without a proper
// disconnect, so a crashed gateway does not stay "online". Stop sends the same topic and payload
// on a normal end, when the broker discards the will.
ClientOptions WithWill(ClientOptions options, const Topics& topics) {
  options.will = {topics.GatewayStatus(), "offline", true};
  return options;
}

// A setting's value as a payload: texts as they are, everything else as JSON.
std::string ValuePayload(const json& value) {
  // The text "high" goes out as high, without JSON quotes; the number 128 goes out as 128.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// The member order in the class matters here: topics_ is built from settings_, and the client's
// options from both. outbox_ comes before client_, so it is given forward_ first and the client's
// address is filled in below, before anything is published. The handlers capture this but do not
// run until Start has started the client.
MqttBridge::MqttBridge(MqttSettings settings, BridgeCameras& cameras)
    : settings_(std::move(settings)),
      devices_(cameras),
      topics_(settings_.prefix, settings_.gateway_id),
      outbox_(forward_, settings_.queue_limit),
      client_(WithWill(settings_.client, topics_),
              ClientHandlers{
                  [this] { outbox_.LinkUp(); }, [this](const std::string&) { outbox_.LinkDown(); },
                  [this](const std::string& t, const std::string& p) { OnMessage(t, p); },
                  [](const std::string& line) { LogInfo(kComponent, line); },
                  [](const std::string& line) { LogWarning(kComponent, line); }}),
      jobs_(kJobWorkers, kJobsPerCamera) {
  forward_.client = &client_;
  client_.SetSubscriptions(topics_.CommandFilters());
}

MqttBridge::~MqttBridge() { Stop(); }

void MqttBridge::Start() {
  if (started_) return;
  started_ = true;
  // The empty camera name is used for messages that belong to the gateway itself.
  outbox_.Publish("", {topics_.GatewayStatus(), "online", true});
  // Listening starts before the list is read, so that a camera added in between is not missed. One
  // seen twice does no harm: OnCameraAdded ignores a known name and OnStateChanged an unchanged
  // state.
  devices_.AddListener(this);
  for (const auto& status : devices_.Status()) {
    OnCameraAdded(status.name);
    OnStateChanged(status.name, status.state, status.reason);
  }
  client_.Start();
  ticker_ = std::thread([this] {
    kit::platform::NameThisThread("mqtt/tick");
    Tick();
  });
}

void MqttBridge::Stop(std::chrono::milliseconds flush) {
  if (!started_) return;
  started_ = false;
  {
    // stopping_ changes under tick_mutex_ so that the ticker cannot read the old value and then
    // begin its wait just after the notification has passed.
    std::lock_guard lock(tick_mutex_);
    stopping_ = true;
  }
  tick_wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  jobs_.Stop();
  // Must come before the "offline" messages: a later listener call could otherwise leave a
  // retained "online" behind them. The client stops last because it still has to deliver them.
  devices_.RemoveListener(this);
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, camera] : cameras_) Publish(name, "availability", "offline", true);
    outbox_.Publish("", {topics_.GatewayStatus(), "offline", true});
  }
  client_.Stop(flush);
}

void MqttBridge::Publish(const std::string& camera, const std::string& leaf, std::string payload,
                         bool retain) {
  outbox_.Publish(camera, {topics_.Camera(camera, leaf), std::move(payload), retain});
}

void MqttBridge::PublishCameraList() {
  json names = json::array();
  for (const auto& [name, camera] : cameras_) names.push_back(name);
  outbox_.Publish("", {topics_.GatewayCameras(), names.dump(), true});
}

void MqttBridge::OnCameraAdded(const std::string& camera) {
  if (!IsTopicLevel(camera)) {
    LogWarning(kComponent, "camera \"" + camera + "\" cannot be a topic level; not on MQTT");
    return;
  }
  std::lock_guard lock(mutex_);
  const auto [it, fresh] = cameras_.try_emplace(camera, settings_.motion_off_after);
  // A known name, such as a camera that came back after a reload, keeps its record with its event
  // count and MAC.
  if (!fresh) return;
  // These retained starting values replace what the broker may still hold from an earlier run,
  // such as a motion left ON.
  Publish(camera, "owner", settings_.gateway_id, true);
  Publish(camera, "availability", "offline", true);
  Publish(camera, "motion", "OFF", true);
  PublishCameraList();
  // Discovered at once: a camera that cannot stream shows as unavailable.
  Discover();
}

void MqttBridge::OnCameraRemoved(const std::string& camera) {
  // A camera restarted by a reload (its address or account changed) is
  // already back in the hub: it stays on the broker as it is, unavailable.
  const auto names = devices_.Names();
  const bool restarting = std::find(names.begin(), names.end(), camera) != names.end();
  // The lock is taken only after devices_ has answered. No method here calls devices_ while
  // holding mutex_: the listener calls take mutex_ themselves, so holding it across such a call
  // could deadlock.
  std::lock_guard lock(mutex_);
  const auto it = cameras_.find(camera);
  if (it == cameras_.end()) return;
  if (restarting) {
    it->second.online = false;
    Publish(camera, "availability", "offline", true);
    return;
  }
  // Gone: its discovery and every retained state topic are cleared, so that
  // neither Home Assistant nor the broker keeps a ghost of it.
  outbox_.Withdraw(camera);
  cameras_.erase(it);
  PublishCameraList();
  Discover();  // a MAC it shared may now be another camera's alone
}

// The first pass counts the cameras per canonical MAC, the second sends discovery where the
// connection differs from the one last sent. Say A went out with 00:0a:0b:0c:0d:0e and B, already
// out with none, now reports the same MAC. The count is 2, so both connections are "": A is sent
// again without it and B is skipped as unchanged. Once B is removed the count is 1, and A goes out
// with its MAC again.
void MqttBridge::Discover() {
  if (settings_.discovery_prefix.empty()) return;
  std::map<std::string, int> reported;
  for (const auto& [name, state] : cameras_)
    if (const std::string mac = CanonicalMac(state.mac); !mac.empty()) ++reported[mac];
  for (auto& [name, state] : cameras_) {
    const std::string mac = CanonicalMac(state.mac);
    const std::string connection = !mac.empty() && reported[mac] == 1 ? mac : "";
    // The flag is needed beside the MAC: a new camera's discovered_mac is "", which equals the
    // connection of a camera with no known MAC, so by the MAC alone it would never be announced.
    if (state.discovered && state.discovered_mac == connection) continue;
    if (!mac.empty() && connection.empty())
      LogWarning(
          "mqtt", name,
          "another camera reports the same MAC " + mac + "; Home Assistant gets neither with it");
    state.discovered = true;
    state.discovered_mac = connection;
    for (auto& m : DiscoveryMessages(settings_.discovery_prefix, topics_,
                                     {name, connection, settings_.ptz_buttons}))
      outbox_.Publish(name, std::move(m));
  }
}

void MqttBridge::OnStateChanged(const std::string& camera, CameraState state, const std::string&) {
  // Only Streaming counts as online, and only a change is published. A new record starts offline,
  // which OnCameraAdded has already published.
  const bool online = state == CameraState::Streaming;
  {
    std::lock_guard lock(mutex_);
    const auto it = cameras_.find(camera);
    if (it == cameras_.end() || it->second.online == online) return;
    it->second.online = online;
    Publish(camera, "availability", online ? "online" : "offline", true);
  }
  // The MAC comes from the cameras' status, not to be asked from inside their own call.
  if (online && !settings_.discovery_prefix.empty())
    jobs_.Post(camera, [this, camera] {
      const auto status = devices_.Status(camera);
      if (!status) return;
      std::lock_guard lock(mutex_);
      const auto it = cameras_.find(camera);
      // The camera may have been removed since the job was queued, so it is looked up again. An
      // empty MAC leaves the known one in place.
      if (it == cameras_.end() || status->mac.empty() || it->second.mac == status->mac) return;
      it->second.mac = status->mac;
      Discover();
    });
}

void MqttBridge::OnEventLine(const std::string& camera, const std::string& line) {
  const EventLine event = ClassifyEventLine(line);
  if (event.internal) return;
  const auto now = MotionState::Clock::now();
  bool snapshot = false, motion_started = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = cameras_.find(camera);
    if (it == cameras_.end()) return;
    Camera& state = it->second;
    // Counting and publishing under one lock gives the events to the outbox in the order of their
    // "seq".
    Publish(camera, "event", EventJson(event, std::chrono::system_clock::now(), ++state.events),
            false);
    if (event.kind == "motion") {
      motion_started = state.motion.Motion(now);
      if (motion_started) Publish(camera, "motion", "ON", true);
      // The flag keeps a camera to one pending motion snapshot. TakeSnapshot clears it whether or
      // not it got a picture, and the code below clears it when the job is not accepted; if it
      // stayed set, motion would start no further snapshot for this camera.
      if (motion_started && settings_.snapshot_on_motion && !state.snapshot_pending)
        snapshot = state.snapshot_pending = true;
    } else if (event.kind == "gpio" && event.number) {
      // A line with a number but no level counts as ON. Number 2 with level false publishes OFF
      // under gpio/2.
      Publish(camera, "gpio/" + std::to_string(*event.number),
              event.level.value_or(true) ? "ON" : "OFF", true);
    }
  }
  if (motion_started) tick_wake_.notify_all();  // a new quiet deadline
  if (snapshot && !jobs_.Post(camera, [this, camera] { TakeSnapshot(camera); })) {
    std::lock_guard lock(mutex_);
    if (const auto it = cameras_.find(camera); it != cameras_.end())
      it->second.snapshot_pending = false;
  }
}

void MqttBridge::OnRs485Received(const std::string& camera, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (cameras_.count(camera)) Publish(camera, "rs485/received", TrimLineEnd(text), false);
}

void MqttBridge::OnControlError(const std::string& camera, short code, const std::string& message) {
  {
    // While a command runs, its errors are left to the command's own report, so that subscribers
    // do not get them twice. The lock ends with this block because PublishError takes the same
    // mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    const auto it = cameras_.find(camera);
    if (it == cameras_.end() || it->second.in_command) return;
  }
  PublishError(camera, {{"source", "control"}, {"code", code}, {"message", message}});
}

// Another part's trouble with a camera, such as recording stopped by a full
// disk; its recovery only goes to the log.
void MqttBridge::OnPartError(const std::string& camera, const std::string& part,
                             const std::string& message) {
  if (!message.empty()) PublishError(camera, {{"source", part}, {"message", message}});
}

void MqttBridge::ReportError(const std::string& camera, const std::string& command, short code,
                             const std::string& failure, const std::string& message) {
  PublishError(camera,
               {{"source", "command"},
                {"command", command},
                {"code", code},
                {"failure", failure},
                {"message", message}},
               true);
}

// Adds the time and publishes the error unretained, so a later subscriber does not take an old
// error for a new one. An error for a camera not in cameras_ is dropped and not counted.
void MqttBridge::PublishError(const std::string& camera, json error, bool command) {
  error["time"] = UtcTimeText(std::chrono::system_clock::now(), UtcDigits::Millis);
  std::lock_guard lock(mutex_);
  const auto it = cameras_.find(camera);
  if (it == cameras_.end()) return;
  if (command) ++it->second.command_errors;
  Publish(camera, "error", error.dump(-1, ' ', false, json::error_handler_t::replace), false);
}

// Runs on the MQTT client's thread, so it only counts and queues; the work on the camera is left
// to the job. A command refused as "busy" counts both as taken and as an error.
void MqttBridge::OnMessage(const std::string& topic, const std::string& payload) {
  const auto command = topics_.ParseCommand(topic);
  if (!command) return;
  {
    std::lock_guard lock(mutex_);
    const auto it = cameras_.find(command->camera);
    if (it == cameras_.end()) {  // another gateway's camera, or none
      ++ignored_commands_;
      return;
    }
    ++it->second.commands;
  }
  if (!jobs_.Post(command->camera, [this, c = *command, payload] { RunCommand(c, payload); }))
    ReportError(command->camera, CommandName(*command), 0, "busy",
                "too many commands waiting for this camera");
}

void MqttBridge::RunCommand(const CommandTopic& command, const std::string& payload) {
  // The lock is held only to change the flag, not while the command runs. The record is looked up
  // each time because the camera can be removed in between.
  auto mark = [&](bool running) {
    std::lock_guard lock(mutex_);
    if (const auto it = cameras_.find(command.camera); it != cameras_.end())
      it->second.in_command = running;
  };
  mark(true);
  ExecuteCommand(command, payload);
  mark(false);
}

void MqttBridge::ExecuteCommand(const CommandTopic& command, const std::string& payload) {
  const std::string& camera = command.camera;
  const std::string name = CommandName(command);
  // For payloads that fail a check made here: the error is published and devices_ is not called at
  // all.
  auto refuse = [&](const std::string& why) {
    ReportError(camera, name, kBadArgumentCode, CommandFailureName(CommandFailure::BadValue), why);
  };
  auto failed = [&](const CommandResult& r) {
    // A value the gateway refused itself, before the camera saw it, carries
    // the code the control gives a bad argument.
    const short code =
        r.code == 0 && r.failure == CommandFailure::BadValue ? kBadArgumentCode : r.code;
    ReportError(camera, name, code, CommandFailureName(r.failure), r.message);
  };
  switch (command.kind) {
    case CommandKind::ptz: {
      if (const auto fault = PtzRequestFault(payload)) return refuse(*fault);
      if (const auto r = devices_.Ptz(camera, payload); !r.ok()) failed(r);
      return;
    }
    case CommandKind::rs485: {
      std::string fault;
      const auto hex = NormalizeRs485Hex(payload, fault);
      if (!hex) return refuse(fault);
      if (const auto r = devices_.Rs485Send(camera, *hex); !r.ok()) failed(r);
      return;
    }
    case CommandKind::setting: {
      // "128" and "true" are taken as JSON; anything else as a text.
      json value;
      std::string why;
      if (!ParseJsonText(payload, value, why)) value = payload;
      const auto r = devices_.SetSetting(camera, command.setting, value);
      if (!r.ok()) return failed(r);
      // The value published is the one in the set's result or, when that is null, the one read
      // back. If either step fails, an error goes out and the retained value stays as it was.
      auto now = r.value.is_null() ? devices_.GetSetting(camera, command.setting) : r;
      if (!now.ok()) return failed(now);
      std::lock_guard lock(mutex_);
      if (cameras_.count(camera))
        Publish(camera, "settings/" + command.setting, ValuePayload(now.value), true);
      return;
    }
  }
}

void MqttBridge::TakeSnapshot(const std::string& camera) {
  SnapshotRequest request;
  request.next_picture = true;
  request.wait = kSnapshotWait;
  // Asked for without mutex_, so that waiting for a picture does not hold up the listener calls
  // and the other jobs.
  const SnapshotResult shot = devices_.Snapshot(camera, request);
  std::lock_guard lock(mutex_);
  const auto it = cameras_.find(camera);
  if (it == cameras_.end()) return;
  it->second.snapshot_pending = false;
  if (shot.ok())
    Publish(camera, "snapshot", std::string(shot.jpeg.begin(), shot.jpeg.end()), true);
  else
    LogDebug(kComponent, camera, "no snapshot: " + shot.message);
}

void MqttBridge::Tick() {
  using Clock = MotionState::Clock;
  auto next_fps = Clock::now() + settings_.fps_interval;
  std::unique_lock tick_lock(tick_mutex_);
  while (!stopping_) {
    auto wake = next_fps;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, camera] : cameras_) wake = std::min(wake, camera.motion.deadline());
    }
    // The wait can also end early, through a new motion, a stop or for no reason. Nothing below
    // relies on why it ended: the motion and frame-rate checks each compare the time again.
    tick_wake_.wait_until(tick_lock, wake);
    if (stopping_) return;
    // Released during the work so that Stop can set stopping_ without waiting for the round to
    // finish. It is taken again at the end because the loop condition and the next wait need it.
    tick_lock.unlock();
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      for (auto& [name, camera] : cameras_)
        if (camera.motion.Quiet(now)) Publish(name, "motion", "OFF", true);
    }
    if (now >= next_fps) {
      // Counted from now, so that a late round moves the later ones back instead of causing a
      // burst to catch up.
      next_fps = now + settings_.fps_interval;
      const auto statuses = devices_.Status();
      std::lock_guard lock(mutex_);
      for (const auto& status : statuses) {
        const auto it = cameras_.find(status.name);
        if (it == cameras_.end() || !it->second.online) continue;
        char fps[32];
        // One decimal place: 24.96 goes out as 25.0.
        std::snprintf(fps, sizeof fps, "%.1f", status.counters.fps);
        Publish(status.name, "fps", fps, true);
      }
    }
    tick_lock.lock();
  }
}

PartHealth MqttBridge::Health() const {
  if (client_.connected()) return {};
  // Empty when no attempt has failed yet; the text then names the broker being tried.
  const std::string problem = client_.problem();
  return {false, problem.empty() ? "connecting to the broker " + settings_.client.host + ":" +
                                       std::to_string(settings_.client.port)
                                 : problem};
}

void MqttBridge::WriteMetrics(MetricsWriter& m) const {
  m.Gauge("vsgate_mqtt_connected", "1 while the MQTT broker link is up.",
          client_.connected() ? 1 : 0);
  m.Counter("vsgate_mqtt_connects_total", "Connections made to the MQTT broker.",
            static_cast<double>(client_.connects()));
  m.Counter("vsgate_mqtt_ignored_commands_total", "Commands for cameras this gateway does not own.",
            static_cast<double>(ignored_commands_.load()));
  // Held while outbox_.counts runs, in the order the class keeps: mutex_ first, then the outbox's
  // own lock. Taking them the other way round anywhere could deadlock.
  std::lock_guard lock(mutex_);
  for (const auto& [name, camera] : cameras_) {
    const MetricLabels labels = {{"camera", name}};
    const Outbox::Counts c = outbox_.counts(name);
    m.Counter("vsgate_mqtt_published_total", "Messages handed to the MQTT broker.",
              static_cast<double>(c.published), labels);
    m.Counter("vsgate_mqtt_dropped_total",
              "Messages dropped from a full queue while the broker was away.",
              static_cast<double>(c.dropped), labels);
    m.Gauge("vsgate_mqtt_queued", "Messages waiting for the MQTT broker.",
            static_cast<double>(c.queued), labels);
    m.Counter("vsgate_mqtt_events_total", "Event-channel lines published.",
              static_cast<double>(camera.events), labels);
    m.Counter("vsgate_mqtt_commands_total", "Commands taken for this camera.",
              static_cast<double>(camera.commands), labels);
    m.Counter("vsgate_mqtt_command_errors_total", "Commands that ended in an error message.",
              static_cast<double>(camera.command_errors), labels);
  }
}

}  // namespace kit::gateway::mqtt
