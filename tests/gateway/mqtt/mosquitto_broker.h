#pragma once
// A real mosquitto for a test: its own loopback address and free port, a
// generated configuration with anonymous clients refused and a password file
// made by mosquitto_passwd, started and stopped (or killed) by the test.
// Optionally persistent, so that sessions and retained messages survive a
// restart, as a site's broker keeps them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace kit::test {

struct BrokerOptions {
  std::string address;  // default: a fresh loopback address
  bool persistent = false;
  // TLS only, with certificates made for the test: a CA, the broker's
  // (for its address) and a client's, which the broker requires.
  bool tls = false;
};

// The files of a TLS broker (empty without TLS).
struct BrokerCertificates {
  std::string ca_file;
  std::string client_cert;
  std::string client_key;
};

class MosquittoBroker {
 public:
  explicit MosquittoBroker(BrokerOptions options = {});
  ~MosquittoBroker();

  void Start();    // waits until it takes connections
  void Stop();     // SIGTERM (a persistent broker saves its state)
  void Kill();     // SIGKILL
  void Restart();  // Stop, then Start on the same address and port

  const std::string& address() const { return address_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& dir() const { return dir_; }
  const BrokerCertificates& certificates() const { return certificates_; }

 private:
  BrokerOptions options_;
  std::string address_;
  int port_ = 0;
  std::string user_ = "vsgate";
  std::string password_ = "broker-secret-42";
  std::string dir_;
  BrokerCertificates certificates_;
  std::unique_ptr<ChildProcess> process_;
};

// mosquitto_sub as an outside subscriber, one output line per message:
// "SECONDS.NANOS RETAIN TOPIC HEXPAYLOAD".
class Subscriber {
 public:
  struct Received {
    double time = 0;  // wall clock, seconds
    bool retained = false;
    std::string topic;
    std::string payload;
  };

  // `session`: a client id whose session the broker keeps (QoS 1 messages
  // wait for it while it is away); empty for a clean one.
  Subscriber(const MosquittoBroker& broker, const std::string& filter,
             const std::string& session = "");
  std::vector<Received> received() const;
  // Waits for a message on `topic` (exactly) whose payload satisfies `match`.
  std::optional<Received> WaitFor(const std::string& topic,
                                  const std::function<bool(const std::string&)>& match,
                                  std::chrono::milliseconds timeout) const;
  std::optional<Received> WaitFor(const std::string& topic, const std::string& payload,
                                  std::chrono::milliseconds timeout) const;
  std::optional<Received> WaitFor(const std::function<bool(const Received&)>& match,
                                  std::chrono::milliseconds timeout) const;

 private:
  std::unique_ptr<ChildProcess> process_;
};

// vsgate's "mqtt:" section for this broker: its address and account, the
// gateway's id, `keepalive` seconds, then `extra` lines ("  key: value\n").
std::string GatewayMqttSection(const MosquittoBroker& broker, const std::string& gateway_id,
                               int keepalive, const std::string& extra = "");

// mosquitto_pub of one message; true when it was accepted.
bool PublishOnce(const MosquittoBroker& broker, const std::string& topic,
                 const std::string& payload, bool retain = false);
// The same with the file at `path` as the payload (larger than a command line takes).
bool PublishFileOnce(const MosquittoBroker& broker, const std::string& topic,
                     const std::string& path);

}  // namespace kit::test
