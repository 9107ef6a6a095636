// The server object: listeners on every port, one thread per accepted
// connection, and the public face of the shared state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/server_core.h"

namespace emulator {

const char* ChannelName(Channel channel) {
  switch (channel) {
    case Channel::command: return "command";
    case Channel::console: return "console";
    case Channel::stream: return "stream";
    case Channel::event: return "event";
    case Channel::motion: return "motion";
    case Channel::rs485: return "rs485";
    case Channel::ptz: return "ptz";
  }
  return "?";
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::connect: return "connect";
    case Kind::login: return "login";
    case Kind::line: return "line";
    case Kind::request: return "request";
    case Kind::bytes: return "bytes";
  }
  return "?";
}

namespace {

using ServeFunction = void (*)(ServerCore&, Connection&, uint64_t);

// Longest wait of one accept pass, and so roughly the delay before a stop, a fault switch or a new
// bridge port is noticed.
constexpr int kAcceptPollMs = 50;
constexpr int kBacklog = 64;

// A closed listener has fd -1 but keeps its bound port, so that reopening it takes the same port
// again.
struct Listener {
  Channel channel;  // the port's own channel (http for the shared port)
  uint16_t wanted;
  ServeFunction serve;
  uint16_t bound = 0;
  int fd = -1;
  uint16_t failed_port = 0;  // a port that would not open, reported once
};

// Returns the listening socket, or -1 with the reason in error; bound is written on success only.
// Port 0 lets the system choose, which is why the real port is read back with getsockname.
int OpenListener(const std::string& address, uint16_t port, uint16_t& bound, std::string& error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  int on = 1;
  // Lets a port be taken again while old connections on it are still in TIME_WAIT, as happens when
  // a refuse switch goes off or the server restarts.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kBacklog) != 0) {
    // The message is built before the close, which could overwrite errno.
    error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  bound = ntohs(a.sin_port);
  return fd;
}

// One connection's thread. The thread sets done as its last act, which tells the acceptor that
// joining it will not hold up the loop.
struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

// While the server runs, the listeners and workers belong to the acceptor thread. Start() touches
// the listeners before that thread exists, and Stop() touches both after joining it, so neither
// list has a lock. Other threads learn the ports through the core, which does lock.
struct Server::Impl {
  explicit Impl(Options o) : core(std::move(o)) {
    const Ports& p = core.options.ports;
    listeners = {
        {Channel::ptz, p.http, ServeHttpPort},     {Channel::command, p.command, ServeCommandPort},
        {Channel::event, p.event, ServeEventPort}, {Channel::motion, p.motion, ServeMotionPort},
        {Channel::rs485, p.rs485, ServeRs485Port},
    };
  }

  ServerCore core;
  std::vector<Listener> listeners;
  std::thread acceptor;
  bool running = false;
  // The refuse switches as the listeners last followed them.
  std::atomic<bool> refusing{false}, refusing_bridge{false};
  std::list<Worker> workers;  // acceptor thread and Stop() only

  Listener& ListenerOf(Channel channel) {
    for (Listener& l : listeners)
      if (l.channel == channel) return l;
    // Channels without a listener of their own get the first entry, the shared http port, so that
    // entry has to stay in front.
    return listeners.front();
  }

  bool Open(Listener& l, uint16_t port, std::string& error) {
    uint16_t bound = 0;
    l.fd = OpenListener(core.options.bind, port, bound, error);
    if (l.fd >= 0) SetBound(l, bound);
    return l.fd >= 0;
  }

  // The bound ports change on the acceptor thread and are read by anyone.
  void SetBound(Listener& l, uint16_t port) {
    l.bound = port;
    core.set_bound_port(l.channel, port);
  }
  uint16_t Bound(Channel channel) const { return core.bound_port(channel); }

  void CloseListeners() {
    for (Listener& l : listeners) {
      if (l.fd >= 0) ::close(l.fd);
      l.fd = -1;
    }
  }

  // Whether a listener should be open under these faults.
  static bool Refused(const Listener& l, const Faults& f) {
    return f.refuse_connections || (l.channel == Channel::rs485 && f.refuse_bridge);
  }

  // Opens and closes listeners as the refuse switches say, and moves the
  // bridge to a changed port.
  void Reconfigure() {
    // One snapshot serves the whole pass, so the flags stored at the end describe exactly what was
    // applied to the listeners.
    const Faults f = core.faults();
    // The flag is cleared before the port is read, and set_setting() stores the port before
    // raising it. A change that arrives in between is picked up by the next pass instead of being
    // lost.
    if (core.rs485_port_changed.exchange(false)) {
      Listener& bridge = ListenerOf(Channel::rs485);
      if (bridge.fd >= 0) ::close(bridge.fd);
      bridge.fd = -1;
      // Only records the new port. The loop below opens it because fd is now -1, or leaves it
      // closed while the bridge is refused.
      SetBound(bridge, static_cast<uint16_t>(core.state.GetInt("rs485.port", bridge.wanted)));
    }
    for (Listener& l : listeners) {
      bool refuse = Refused(l, f);
      if (refuse && l.fd >= 0) {
        ::close(l.fd);
        l.fd = -1;
      } else if (!refuse && l.fd < 0) {
        // A port that will not open is tried again on each pass but reported once: the first
        // failure on 5000 prints and sets failed_port to 5000, and later ones stay silent until it
        // opens or the port changes.
        std::string error;
        if (!Open(l, l.bound, error) && l.bound != l.failed_port)
          std::cerr << "vsemu: " << error << "\n";
        l.failed_port = l.fd < 0 ? l.bound : 0;
      }
    }
    // Stored after the sockets have changed, because AwaitListeners() takes these two flags as
    // proof that the work is done.
    refusing = f.refuse_connections;
    refusing_bridge = f.refuse_bridge;
  }

  // Returns once the listeners follow the refuse switch, so that a caller's
  // next connect meets the new state.
  void AwaitListeners() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      // Read afresh on each turn, so a switch changed by another caller meanwhile is followed too.
      // The deadline ends the wait even if the listeners have not caught up.
      const Faults f = core.faults();
      if (!running || (refusing == f.refuse_connections && refusing_bridge == f.refuse_bridge) ||
          std::chrono::steady_clock::now() >= deadline)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void Spawn(int fd, ServeFunction serve) {
    // The worker enters the list before its thread starts, since the thread keeps a reference to
    // it. A std::list leaves that reference valid while other workers come and go; a vector would
    // not.
    Worker& w = workers.emplace_back();
    try {
      const uint64_t id = ++core.connections;  // numbered in the order of acceptance
      w.thread = std::thread([this, fd, serve, id, &w] {
        {
          // The inner block destroys the connection before done is set, so a worker marked done
          // has finished with its connection.
          Connection connection(fd, core.stopping);
          try {
            serve(core, connection, id);
          } catch (const std::exception& e) {
            // An exception leaving a thread function would end the whole process, so a failing
            // service costs only its own connection.
            std::cerr << "vsemu: connection " << id << ": " << e.what() << "\n";
          }
        }
        w.done = true;
      });
    } catch (const std::system_error& e) {  // out of threads: turn the client away
      std::cerr << "vsemu: " << e.what() << "\n";
      ::close(fd);
      // The thread never started, so nobody else would close the socket or mark this entry done.
      workers.pop_back();
    }
  }

  void Reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        // A finished thread still has to be joined: destroying a joinable std::thread terminates
        // the program.
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }

  void AcceptLoop() {
    while (!core.stopping) {
      Reconfigure();
      // Rebuilt on each pass because Reconfigure() may have closed or replaced sockets. owners
      // runs parallel to polls and leads from a ready socket back to its service function.
      std::vector<pollfd> polls;
      std::vector<Listener*> owners;
      for (Listener& l : listeners) {
        if (l.fd < 0) continue;
        polls.push_back({l.fd, POLLIN, 0});
        owners.push_back(&l);
      }
      if (polls.empty()) {
        // With every listener refused there is nothing to poll, and the sleep keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
      } else if (poll(polls.data(), polls.size(), kAcceptPollMs) > 0) {
        for (size_t i = 0; i < polls.size(); ++i) {
          if (!(polls[i].revents & POLLIN)) continue;
          // Takes one client per listener and pass. Others wait in the backlog, and the next poll
          // returns at once for them.
          int fd = accept4(owners[i]->fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) Spawn(fd, owners[i]->serve);
        }
      }
      Reap();
    }
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(); }

// Does nothing if already running. If one port cannot be opened, the listeners opened so far are
// closed again and the error is thrown.
void Server::Start() {
  if (impl_->running) return;
  Impl& m = *impl_;
  m.core.stopping = false;
  std::string error;
  for (Listener& l : m.listeners) {
    // A port bound earlier wins over the wanted one, so a restart keeps even a port that the
    // system chose for a wanted 0. The bridge goes by its setting instead.
    uint16_t port = m.Bound(l.channel) ? m.Bound(l.channel) : l.wanted;
    if (l.channel == Channel::rs485)
      port = static_cast<uint16_t>(m.core.state.GetInt("rs485.port", l.wanted));
    if (!m.Open(l, port, error)) {
      m.CloseListeners();
      throw std::runtime_error(error);
    }
  }
  // Refused from the first moment, the ports kept for when the switch goes off.
  const Faults f = m.core.faults();
  // Refused listeners are opened first and closed here, because only binding them settles which
  // port they will come back on.
  for (Listener& l : m.listeners) {
    if (Impl::Refused(l, f)) {
      ::close(l.fd);
      l.fd = -1;
    }
  }
  m.refusing = f.refuse_connections;
  m.refusing_bridge = f.refuse_bridge;
  m.running = true;
  m.acceptor = std::thread([&m] { m.AcceptLoop(); });
}

// The order matters: the flag ends the accept loop, and joining the acceptor guarantees that no
// worker is added while the list is walked. The workers are joined last and must notice the same
// flag themselves, so this blocks until the slowest has returned.
void Server::Stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  m.core.stopping = true;
  m.acceptor.join();
  m.CloseListeners();
  for (Worker& w : m.workers) w.thread.join();
  m.workers.clear();
  m.running = false;
}

bool Server::running() const { return impl_->running; }
const Options& Server::options() const { return impl_->core.options; }

uint16_t Server::port(Channel channel) const { return impl_->Bound(channel); }

Faults Server::faults() const { return impl_->core.faults(); }

// Normally returns when the listeners match the new switches, so a connect made right afterwards
// already meets them. The wait is limited to two seconds.
void Server::SetFaults(const Faults& faults) {
  impl_->core.set_faults(faults);
  impl_->AwaitListeners();
}

void Server::UpdateFaults(const std::function<void(Faults&)>& change) {
  impl_->core.update_faults(change);
  impl_->AwaitListeners();
}

std::vector<Record> Server::records() const { return impl_->core.traffic_log.All(); }

std::vector<Record> Server::records(Channel channel) const {
  std::vector<Record> some;
  for (Record& r : impl_->core.traffic_log.All())
    if (r.channel == channel) some.push_back(std::move(r));
  return some;
}

void Server::ClearRecords() { impl_->core.traffic_log.Clear(); }

std::optional<Record> Server::WaitFor(const std::function<bool(const Record&)>& match,
                                      std::chrono::milliseconds timeout) const {
  return impl_->core.traffic_log.WaitFor(match, timeout);
}

bool Server::WaitForLine(Channel channel, std::string_view text,
                         std::chrono::milliseconds timeout) const {
  return WaitFor(
             [&](const Record& r) {
               // Connect and bytes records are passed over, so only the text of a login, line or
               // request can match.
               return r.channel == channel && r.kind != Kind::connect && r.kind != Kind::bytes &&
                      r.text == text;
             },
             timeout)
      .has_value();
}

bool Server::WaitForCount(const std::function<bool(const Record&)>& match, size_t count,
                          std::chrono::milliseconds timeout) const {
  return impl_->core.traffic_log.WaitForCount(match, count, timeout);
}

int Server::SendEvent(std::string_view line) {
  return impl_->core.events.SendAll(impl_->core.options.event_junk + std::string(line));
}

int Server::event_connections() const { return impl_->core.events.count(); }

bool Server::WaitForEventConnections(int count, std::chrono::milliseconds timeout) const {
  return impl_->core.events.WaitForCount(count, timeout);
}

std::string Server::setting(const std::string& key) const { return impl_->core.state.Get(key); }

void Server::set_setting(const std::string& key, const std::string& value) {
  impl_->core.state.Set(key, value);
  // Raised after the value is stored, as the acceptor reads the setting once it sees the flag. The
  // move happens on a later accept pass and is not waited for.
  if (key == "rs485.port") impl_->core.rs485_port_changed = true;
}

// An empty result means the value is acceptable; nothing is changed here. The port is converted
// only after the general value check has passed, so std::stoi relies on that check.
std::string Server::SettingRefusal(const std::string& key, const std::string& value) const {
  if (!impl_->core.state.All().contains(key))
    return "unknown setting " + key + "; \"show\" lists them";
  if (std::string refused = SettingValueRefusal(key, value); !refused.empty()) return refused;
  if (key == "rs485.port") return BridgePortClash(impl_->core.bound_ports(), std::stoi(value));
  return "";
}

std::map<std::string, std::string> Server::settings() const { return impl_->core.state.All(); }

std::array<int, 4> Server::motion_region(int region) const {
  return impl_->core.state.MotionRegion(region);
}

void Server::SetRs485Model(Rs485Model model) { impl_->core.set_rs485_model(std::move(model)); }

int Server::stream_clients() const { return impl_->core.stream_clients.load(); }

uint64_t Server::video_frames_sent() const { return impl_->core.video_frames.load(); }

}  // namespace emulator
