#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "loopback.h"
#include "scratch_dir.h"
#include "test_certificates.h"

namespace kit::test {
namespace {

using namespace std::chrono_literals;

sockaddr_in AddressOf(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again because the broker has to bind the port itself.
int FreePort(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = AddressOf(address, 0);
  socklen_t size = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free port on " + address);
  }
  close(fd);
  return ntohs(a.sin_port);
}

// A completed TCP connect is enough to show that the broker listens; no MQTT is spoken, so this
// works the same for a TLS listener.
bool Accepts(const std::string& address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = AddressOf(address, port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Gives the exit status, or -1 for a program still running after 10 s, which the ChildProcess
// destructor then kills. Callers that compare with 0 therefore treat a hang as a failure.
int Run(std::vector<std::string> argv) {
  ChildProcess child(std::move(argv));
  return child.Wait(10s);
}

// What every client command needs to reach the broker: its address, the
// account, QoS 1 and, where the broker asks for it, the TLS files.
void AddConnection(std::vector<std::string>& argv, const MosquittoBroker& broker) {
  argv.insert(argv.end(), {"-h", broker.address(), "-p", std::to_string(broker.port()), "-u",
                           broker.user(), "-P", broker.password(), "-q", "1"});
  const BrokerCertificates& c = broker.certificates();
  if (!c.ca_file.empty())
    argv.insert(argv.end(),
                {"--cafile", c.ca_file, "--cert", c.client_cert, "--key", c.client_key});
}

// Two digits make one byte: "6f6e" becomes "on". An odd last digit is ignored, an empty string
// gives an empty result, and stoi throws where a pair does not begin with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A CA and two certificates it signed (dir/server.pem and dir/client.pem).
BrokerCertificates MakeCertificates(const std::string& dir, const std::string& address) {
  const TestCa ca = MakeTestCa(dir);
  IssueTestCertificate(ca, "server", address);
  const TestCertificate client = IssueTestCertificate(ca, "client", address);
  return {ca.certificate, client.certificate, client.key};
}

}  // namespace

// The order matters: the port is looked for on the chosen address, the directory must exist before
// the password file and certificates go into it, and the configuration names them all. `conf` is
// flushed when it is destroyed at the end, so the file is whole before Start() can use it.
MosquittoBroker::MosquittoBroker(BrokerOptions options) : options_(std::move(options)) {
  address_ = options_.address.empty() ? unique_loopback_address() : options_.address;
  port_ = FreePort(address_);
  // The process id keeps test programs running side by side apart, and the counter does the same
  // for several brokers within one program.
  static int count = 0;
  dir_ = scratch_dir() + "/broker-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  Run({"mkdir", "-p", dir_});
  // -c creates the file and -b takes the password from the command line instead of prompting for
  // it.
  if (Run({"mosquitto_passwd", "-c", "-b", dir_ + "/passwd", user_, password_}) != 0)
    throw std::runtime_error("mosquitto_passwd failed");
  if (options_.tls) certificates_ = MakeCertificates(dir_, address_);
  std::ofstream conf(dir_ + "/mosquitto.conf");
  conf << "listener " << port_ << " " << address_ << "\n"
       << "allow_anonymous false\n"
       << "password_file " << dir_ << "/passwd\n"
       << "log_dest file " << dir_ << "/mosquitto.log\n"
       << "log_type error\nlog_type warning\nlog_type notice\n"
       << "max_queued_messages 100000\n";
  // Started as root, mosquitto becomes the user "mosquitto", who cannot read
  // the test's private scratch directory.
  if (geteuid() == 0) conf << "user root\n";
  if (options_.tls)
    conf << "cafile " << certificates_.ca_file << "\ncertfile " << dir_ << "/server.pem\nkeyfile "
         << dir_ << "/server.key\nrequire_certificate true\n";
  // With an autosave interval of 0 the state is not written periodically but when mosquitto exits
  // in an orderly way. Stop() therefore keeps sessions and retained messages, while Kill() loses
  // what changed since the last save.
  if (options_.persistent)
    conf << "persistence true\npersistence_location " << dir_ << "/\nautosave_interval 0\n";
  else
    conf << "persistence false\n";
}

MosquittoBroker::~MosquittoBroker() { Kill(); }

void MosquittoBroker::Start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"mosquitto", "-c", dir_ + "/mosquitto.conf"});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!Accepts(address_, port_)) {
    // Wait(0ms) is a look without blocking. It reports a broker that gave up at once, for example
    // over its configuration, instead of letting the loop run into the 10 s limit.
    if (process_->Wait(0ms) >= 0)
      throw std::runtime_error("mosquitto ended; see " + dir_ + "/mosquitto.log");
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("mosquitto does not listen");
    std::this_thread::sleep_for(20ms);
  }
}

// Does nothing when no broker runs, so it can be called twice or after Kill(). A broker that
// ignores SIGTERM for 10 s is killed.
void MosquittoBroker::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  if (process_->Wait(10s) < 0) process_->Kill();
  process_.reset();
}

void MosquittoBroker::Kill() {
  if (process_) process_->Kill();
  process_.reset();
}

void MosquittoBroker::Restart() {
  Stop();
  Start();
}

// Returns only after the broker has acknowledged the subscription, so a message published
// afterwards is not missed. Without a SUBACK within 10 s it throws, with the lines the program
// printed so far in the text.
Subscriber::Subscriber(const MosquittoBroker& broker, const std::string& filter,
                       const std::string& session) {
  // stdbuf: the protocol steps are written through stdio, which a pipe
  // would hold back until the first message.
  std::vector<std::string> argv = {"stdbuf", "-oL", "mosquitto_sub"};
  AddConnection(argv, broker);
  // The format prints time, retain flag, topic and payload. The payload is in hex (%x) so that
  // newlines and zero bytes in it cannot break up the line.
  argv.insert(argv.end(), {"-V", "mqttv5", "-t", filter, "-F", "%U %r %t %x", "-d"});
  // -c asks the broker to keep the session, which only works with a fixed client id to find it by,
  // so the two options go together.
  if (!session.empty()) argv.insert(argv.end(), {"-i", session, "-c"});
  process_ = std::make_unique<ChildProcess>(argv);
  // -d prints its protocol steps ("Client ... received SUBACK") among the
  // messages; those lines do not start with a time and are skipped below.
  if (process_
          ->WaitForLine([](const std::string& l) { return l.find("SUBACK") != std::string::npos; },
                        10s)
          .empty()) {
    std::string said;
    for (const auto& line : process_->lines()) said += " | " + line;
    throw std::runtime_error("mosquitto_sub did not subscribe" + said);
  }
}

std::vector<Subscriber::Received> Subscriber::received() const {
  std::vector<Received> all;
  for (const auto& line : process_->lines()) {
    Received r;
    // For "12.5 1 t/a 6f6e" the spaces are at 4, 6 and 10, which gives time 12.5, retained, topic
    // "t/a" and payload "on". Without a third space the topic runs to the end of the line and the
    // payload is empty. The topic must contain no space, as it would be cut there.
    const size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])) || a == std::string::npos ||
        b == std::string::npos)
      continue;
    r.time = std::stod(line.substr(0, a));
    r.retained = line.substr(a + 1, b - a - 1) == "1";
    r.topic = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (c != std::string::npos) r.payload = Unhex(line.substr(c + 1));
    all.push_back(std::move(r));
  }
  return all;
}

// Every round goes through all messages since the subscription, so one that came before the call
// also matches, and repeating a call finds the same first match again. At least one look is taken
// even with a timeout of zero.
std::optional<Subscriber::Received> Subscriber::WaitFor(
    const std::function<bool(const Received&)>& match, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& r : received())
      if (match(r)) return r;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<Subscriber::Received> Subscriber::WaitFor(
    const std::string& topic, const std::function<bool(const std::string&)>& match,
    std::chrono::milliseconds timeout) const {
  return WaitFor([&](const Received& r) { return r.topic == topic && match(r.payload); }, timeout);
}

std::optional<Subscriber::Received> Subscriber::WaitFor(const std::string& topic,
                                                        const std::string& payload,
                                                        std::chrono::milliseconds timeout) const {
  return WaitFor(
      topic, [&](const std::string& p) { return p == payload; }, timeout);
}

std::string GatewayMqttSection(const MosquittoBroker& broker, const std::string& gateway_id,
                               int keepalive, const std::string& extra) {
  return "mqtt:\n  host: " + broker.address() + "\n  port: " + std::to_string(broker.port()) +
         "\n  user: " + broker.user() + "\n  password: " + broker.password() +
         "\n  gateway_id: " + gateway_id + "\n  keepalive: " + std::to_string(keepalive) + "\n" +
         extra;
}

// AddConnection asks for QoS 1, so mosquitto_pub waits for the broker's acknowledgement and a
// status of 0 means that the broker has the message.
bool PublishOnce(const MosquittoBroker& broker, const std::string& topic,
                 const std::string& payload, bool retain) {
  std::vector<std::string> argv = {"mosquitto_pub"};
  AddConnection(argv, broker);
  argv.insert(argv.end(), {"-t", topic, "-m", payload});
  if (retain) argv.push_back("-r");
  return Run(argv) == 0;
}

bool PublishFileOnce(const MosquittoBroker& broker, const std::string& topic,
                     const std::string& path) {
  std::vector<std::string> argv = {"mosquitto_pub"};
  AddConnection(argv, broker);
  argv.insert(argv.end(), {"-t", topic, "-f", path});
  return Run(argv) == 0;
}

}  // namespace kit::test
