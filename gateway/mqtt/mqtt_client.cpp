/*
 * Keeps one connection to an MQTT broker on a thread of its own, using libmosquitto. Start sets up
 * the library handle and the thread, whose Run loop connects, serves the link and tries again
 * after a pause. The library's callbacks only note what happened; Run acts on it after each
 * mosquitto_loop and calls the handlers from there. Publish can be called from other threads and
 * refuses while no connection is accepted. SetSubscriptions must come before Start, because the
 * client's thread reads the filters without a lock.
 */
#include "mqtt/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kernel/thread_name.h"

namespace kit::gateway::mqtt {
namespace {

using Clock = std::chrono::steady_clock;
// Also bounds how long an idle link takes to notice a stop or a connect timeout, since Run checks
// both between loops.
constexpr int kLoopTimeoutMs = 100;
constexpr auto kDisconnectGrace = std::chrono::milliseconds(500);

// The library's state is global, so several clients in one process must share a single
// initialisation.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

int ProtocolConstant(Protocol p) {
  return p == Protocol::v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5;
}

// A broker that speaks only 3.1.1 answers a version-5 CONNECT with this.
bool RefusesVersion(int reason) {
  return reason == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
         reason == CONNACK_REFUSED_PROTOCOL_VERSION;
}

// libmosquitto's text for a failure; for a system error, the system's.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// The two versions number their answers differently: "not authorized" is 5 in version 3.1.1 and
// 135 in version 5.
std::string ReasonText(int version, int reason) {
  return version == 5 ? mosquitto_reason_string(reason) : mosquitto_connack_string(reason);
}

}  // namespace

// What libmosquitto's callbacks saw during one mosquitto_loop; only the
// client's thread touches it.
struct MqttClient::Incoming {
  int connack = -1;  // -1: none
  bool disconnected = false;
  std::vector<std::pair<std::string, std::string>> messages;
};

MqttClient::MqttClient(ClientOptions options, ClientHandlers handlers)
    : options_(std::move(options)),
      handlers_(std::move(handlers)),
      incoming_(std::make_unique<Incoming>()),
      backoff_(options_.backoff) {}

MqttClient::~MqttClient() {
  // The thread must have ended before the handle it uses is destroyed.
  Stop(std::chrono::milliseconds(0));
  if (mosq_) mosquitto_destroy(mosq_);
}

void MqttClient::SetSubscriptions(std::vector<std::string> filters) {
  filters_ = std::move(filters);
}

void MqttClient::Log(const std::string& line) const {
  if (handlers_.log)
    handlers_.log(line);
  else
    std::cerr << "mqtt: " << line << "\n";
}

void MqttClient::Start() {
  if (thread_.joinable()) return;
  InitLibrary();
  mosq_ = mosquitto_new(options_.client_id.c_str(), true, this);
  if (!mosq_) throw std::runtime_error("cannot create an MQTT client");
  // Tells the library that several threads use this handle: Publish is called from outside while
  // Run drives the loop.
  mosquitto_threaded_set(mosq_, true);
  // Automatic begins with version 5; Run steps down to 3.1.1 if the broker refuses it.
  const Protocol first =
      options_.protocol == Protocol::automatic ? Protocol::v5 : options_.protocol;
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, ProtocolConstant(first));
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  auto fail = [](const std::string& what, int rc) {
    throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
  };
  if (!options_.user.empty()) {
    const int rc =
        mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) fail("MQTT user name", rc);
  }
  if (!options_.ca_file.empty()) {
    const int rc =
        mosquitto_tls_set(mosq_, options_.ca_file.c_str(), nullptr,
                          options_.cert_file.empty() ? nullptr : options_.cert_file.c_str(),
                          options_.key_file.empty() ? nullptr : options_.key_file.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) fail("MQTT TLS files", rc);
  }
  if (!options_.will.topic.empty()) {
    const int rc = mosquitto_will_set(
        mosq_, options_.will.topic.c_str(), static_cast<int>(options_.will.payload.size()),
        options_.will.payload.data(), options_.qos, options_.will.retain);
    if (rc != MOSQ_ERR_SUCCESS) fail("MQTT will", rc);
  }
  // The callbacks run inside mosquitto_loop on the client's thread, so incoming_ needs no lock.
  // Keeping the handlers out of them means that no user code runs in the middle of a library call.
  mosquitto_connect_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int reason, int, const mosquitto_property*) {
        static_cast<MqttClient*>(self)->incoming_->connack = reason;
      });
  mosquitto_disconnect_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int, const mosquitto_property*) {
        static_cast<MqttClient*>(self)->incoming_->disconnected = true;
      });
  mosquitto_message_v5_callback_set(
      mosq_, [](mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
        static_cast<MqttClient*>(self)->incoming_->messages.emplace_back(
            m->topic,
            std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)));
      });
  mosquitto_publish_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int, int, const mosquitto_property*) {
        --static_cast<MqttClient*>(self)->unacknowledged_;
      });
  backoff_.Reset();
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] {
    kit::platform::NameThisThread("mqtt");
    Run();
  });
}

void MqttClient::Stop(std::chrono::milliseconds flush) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
    // Set together with stopping_ under the lock, so that Run finds the matching flush time once
    // it has seen the stop.
    flush_ = flush;
  }
  stop_wake_.notify_all();
  thread_.join();
}

bool MqttClient::Publish(const Message& message) {
  if (!connected_) return false;
  const int rc = mosquitto_publish_v5(
      mosq_, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
      message.payload.data(), options_.qos, message.retain, nullptr);
  // A QoS 1 or 2 message stays in libmosquitto's queue even when the link
  // has just gone, and goes out again after the reconnect.
  const bool taken = rc == MOSQ_ERR_SUCCESS || (options_.qos > 0 && rc == MOSQ_ERR_NO_CONN);
  // The acknowledgement can arrive on the client's thread before this line runs, taking the count
  // from 0 to -1 and then back to 0. That is why Run tests for <= 0.
  if (taken && options_.qos > 0) ++unacknowledged_;
  return taken;
}

bool MqttClient::RetryAfter(const std::string& failure) {
  const auto wait = backoff_.Next();
  {
    std::lock_guard lock(problem_mutex_);
    problem_ = failure;
  }
  char delay[32];
  std::snprintf(delay, sizeof delay, "%.1f s", std::chrono::duration<double>(wait).count());
  Warn(failure + "; next attempt in " + delay);
  std::unique_lock lock(stop_mutex_);
  // True when the pause ran its full length, false as soon as a stop is requested; Run then leaves
  // its loop.
  return !stop_wake_.wait_for(lock, wait, [this] { return stopping_; });
}

std::string MqttClient::problem() const {
  std::lock_guard lock(problem_mutex_);
  return connected_ ? "" : problem_;
}

void MqttClient::Warn(const std::string& line) const {
  if (handlers_.warn)
    handlers_.warn(line);
  else
    Log(line);
}

void MqttClient::Lost(const std::string& reason) {
  // The exchange reports a loss once, and only for a connection that had been accepted. A failed
  // attempt does not call the disconnected handler.
  if (!connected_.exchange(false)) return;
  if (handlers_.disconnected) handlers_.disconnected(reason);
}

void MqttClient::Run() {
  bool first = true;
  // 4 is the protocol level of MQTT 3.1.1. A step down from 5 is kept for later reconnects.
  int version = options_.protocol == Protocol::v311 ? 4 : 5;
  auto stopping = [this] {
    std::lock_guard lock(stop_mutex_);
    return stopping_;
  };
  while (!stopping()) {
    // The reconnect call reuses the host, port and keepalive given on the first attempt.
    const int rc = first ? mosquitto_connect_bind_async(mosq_, options_.host.c_str(), options_.port,
                                                        options_.keepalive_s, nullptr)
                         : mosquitto_reconnect_async(mosq_);
    first = false;
    const std::string broker = options_.host + ":" + std::to_string(options_.port);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (!RetryAfter("cannot connect to " + broker + ": " + ErrorText(rc))) break;
      continue;
    }
    const auto attempt = Clock::now();
    bool retry_now = false;
    std::string lost = "connection closed";
    std::string refused;  // the broker's own answer to this attempt
    std::optional<Clock::time_point> flush_until;
    for (;;) {
      const int loop = mosquitto_loop(mosq_, kLoopTimeoutMs, 1);
      Incoming seen;
      // Takes what the callbacks noted and leaves a fresh Incoming, so nothing is handled twice.
      std::swap(seen, *incoming_);
      if (seen.connack >= 0) {
        if (seen.connack == 0) {
          HandleConnack(version);
        } else if (options_.protocol == Protocol::automatic && version == 5 &&
                   RefusesVersion(seen.connack)) {
          Log("broker refuses MQTT 5; using 3.1.1");
          version = 4;
          mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
          // Tries again at once with the other version, without a pause or a recorded problem. As
          // version is now 4, a second refusal takes the branch below.
          retry_now = true;
          mosquitto_disconnect(mosq_);
          break;
        } else {
          refused = "the broker refused the connection: " + ReasonText(version, seen.connack);
          mosquitto_disconnect(mosq_);
          break;
        }
      }
      // Comes before the check for a lost link, so that messages received in the final loop are
      // still delivered.
      for (const auto& [topic, payload] : seen.messages)
        if (handlers_.message) handlers_.message(topic, payload);
      if (loop != MOSQ_ERR_SUCCESS || seen.disconnected) {
        lost = loop == MOSQ_ERR_SUCCESS ? "disconnected" : ErrorText(loop);
        break;
      }
      // Covers the whole attempt up to the broker's answer: a host that accepts the connection but
      // never replies ends here too.
      if (!connected_ && Clock::now() - attempt > options_.connect_timeout) {
        lost = "no answer within " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(options_.connect_timeout)
                       .count()) +
               " s";
        mosquitto_disconnect(mosq_);
        break;
      }
      if (stopping()) {
        // The deadline is fixed on the first pass that sees the stop. With a flush of 1000 ms the
        // loop goes on until everything is acknowledged, the link is gone or 1000 ms have passed;
        // with 0 it ends on that first pass.
        if (!flush_until) flush_until = Clock::now() + flush_;
        if (!connected_ || unacknowledged_ <= 0 || Clock::now() >= *flush_until) {
          // From here Publish refuses new messages. This path returns without calling Lost, so the
          // disconnected handler does not run on a requested stop.
          connected_ = false;
          mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
          const auto until = Clock::now() + kDisconnectGrace;
          // Gives the library time to send the DISCONNECT; the loop ends early once it reports an
          // error, as it does when the connection is closed.
          while (Clock::now() < until &&
                 mosquitto_loop(mosq_, kLoopTimeoutMs, 1) == MOSQ_ERR_SUCCESS) {
          }
          return;
        }
      }
    }
    // Read before Lost clears it, because the wording of the failure depends on it.
    const bool was_connected = connected_;
    Lost(lost);
    if (retry_now) continue;
    const std::string failure = was_connected     ? "broker connection lost: " + lost
                                : refused.empty() ? "cannot connect to " + broker + ": " + lost
                                                  : refused;
    if (!RetryAfter(failure)) break;
  }
}

// Subscribes on each accepted connection, since the client asks for a clean session and the broker
// keeps no subscriptions. connected_ must be true before the handler runs: Publish would refuse
// whatever the handler sends.
void MqttClient::HandleConnack(int version) {
  protocol_version_ = version;
  backoff_.Reset();
  for (const auto& filter : filters_)
    mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), options_.qos, 0, nullptr);
  connected_ = true;
  ++connects_;
  Log("connected to " + options_.host + ":" + std::to_string(options_.port) + " (MQTT " +
      (version == 5 ? "5" : "3.1.1") + ")");
  if (handlers_.connected) handlers_.connected();
}

}  // namespace kit::gateway::mqtt
