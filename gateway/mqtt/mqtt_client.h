#pragma once
// One connection to an MQTT broker over libmosquitto, kept up by a thread of
// its own: connects without blocking, speaks MQTT 5 and falls back to 3.1.1
// when the broker refuses 5 (or as configured), reconnects with a jittered
// back-off, subscribes again after every connect, and leaves a last will.
// Handlers run on the client's thread, never inside libmosquitto's locks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/backoff.h"
#include "mqtt/outbox.h"

struct mosquitto;

namespace kit::gateway::mqtt {

enum class Protocol { automatic, v5, v311 };

struct ClientOptions {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string client_id;
  std::string user;
  std::string password;
  // TLS: on when ca_file is set; a client certificate when cert_file is set.
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  int keepalive_s = 60;  // at least 5 (libmosquitto's floor)
  int qos = 1;
  Protocol protocol = Protocol::automatic;
  Message will;                                      // empty topic: no will
  BackoffPolicy backoff;                             // 1 s doubling to 30 s, jittered
  std::chrono::milliseconds connect_timeout{10000};  // TCP connect to CONNACK
  bool operator==(const ClientOptions&) const = default;
};

struct ClientHandlers {
  std::function<void()> connected;  // after the subscriptions went out
  std::function<void(const std::string& reason)> disconnected;
  std::function<void(const std::string& topic, const std::string& payload)> message;
  std::function<void(const std::string& line)> log;  // one line, no secrets
  // A failed attempt or a lost link, with its reason and the next attempt's
  // delay: one line per attempt, so the back-off bounds their rate.
  std::function<void(const std::string& line)> warn;
};

class MqttClient final : public Transport {
 public:
  MqttClient(ClientOptions options, ClientHandlers handlers);
  ~MqttClient() override;
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Filters subscribed at options.qos after every connect; set before Start.
  void SetSubscriptions(std::vector<std::string> filters);
  // Throws std::runtime_error when the options cannot work (TLS files, ...).
  void Start();
  // Waits up to `flush` for what was handed over to be acknowledged, then
  // disconnects cleanly (the broker sends no will) and joins the thread.
  void Stop(std::chrono::milliseconds flush = std::chrono::milliseconds(1000));

  // Hands a message to libmosquitto; false while not connected.
  bool Publish(const Message& message) override;

  bool connected() const { return connected_; }
  // Why the link is down ("" while it is up, or before the first attempt
  // ended).
  std::string problem() const;
  int protocol_version() const { return protocol_version_; }  // 5 or 4 (3.1.1), once connected
  uint64_t connects() const { return connects_; }

 private:
  struct Incoming;
  void Run();
  void Log(const std::string& line) const;
  void HandleConnack(int reason);
  void Lost(const std::string& reason);
  void Warn(const std::string& line) const;
  // Waits the back-off's next delay after `failure` (said with the delay);
  // false when asked to stop meanwhile.
  bool RetryAfter(const std::string& failure);

  ClientOptions options_;
  ClientHandlers handlers_;
  std::vector<std::string> filters_;
  mosquitto* mosq_ = nullptr;
  std::unique_ptr<Incoming> incoming_;  // filled by libmosquitto's callbacks

  std::thread thread_;
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;
  std::chrono::milliseconds flush_{0};

  std::atomic<bool> connected_{false};
  std::atomic<int> protocol_version_{0};
  std::atomic<uint64_t> connects_{0};
  std::atomic<int64_t> unacknowledged_{0};
  Backoff backoff_;
  mutable std::mutex problem_mutex_;
  std::string problem_;
};

}  // namespace kit::gateway::mqtt
