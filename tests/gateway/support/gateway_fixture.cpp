/*
 * Runs emulated cameras inside the test process and the gateway as a child process, and lets a
 * test drive the child over HTTP, signals and its log file. A GatewayProcess writes its YAML from
 * the cameras' options when constructed, so the cameras come first; Start then forks, executes the
 * program and polls until it answers. pid_ and exit_status_ hold the child's state: running()
 * reaps it and stores the status, and Signal, WaitForExit and the destructor rely on that so a
 * reaped pid is not used again.
 */
#include "gateway_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <httplib.h>

#include "loopback.h"
#include "scratch_dir.h"

namespace kit::gateway::test {

SimulatedCameras::SimulatedCameras(int count,
                                   const std::function<void(int, emulator::Options&)>& tweak) {
  for (int i = 0; i < count; ++i) {
    emulator::Options options;
    options.bind = kit::test::unique_loopback_address();
    options.keep_records = true;
    // An empty std::function would throw when called, hence the test. The call comes after the
    // defaults, so a tweak can override bind and keep_records too.
    if (tweak) tweak(i, options);
    servers_.push_back(std::make_unique<emulator::Server>(options));
    servers_.back()->Start();
  }
}

SimulatedCameras::~SimulatedCameras() = default;

// Reads the address back from the server's options. at() throws for a bad index, and a negative
// one becomes a huge size_t and throws as well.
std::string SimulatedCameras::address(int i) const {
  return servers_.at(static_cast<size_t>(i))->options().bind;
}

// Takes address and credentials from each server's own options, so the entries still match after a
// tweak changed them. camera_extra is pasted in unaltered and needs its own final newline.
std::string SimulatedCameras::CamerasYaml(const std::string& camera_extra) const {
  std::string yaml = "cameras:\n";
  for (int i = 0; i < count(); ++i) {
    const auto& o = servers_[static_cast<size_t>(i)]->options();
    yaml += "  - name: " + name(i) + "\n    address: " + o.bind + "\n    user: " + o.user +
            "\n    password: " + o.password + "\n" + camera_extra;
  }
  return yaml;
}

// With exceptions off, an empty or malformed body gives a discarded value instead of a throw;
// callers test is_discarded().
nlohmann::json HttpReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpReply HttpRequest(const std::string& host, int port, const std::string& method,
                      const std::string& path, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& ca_file) {
  // The scheme in the URL is what makes httplib use TLS or plain TCP.
  httplib::Client client((ca_file.empty() ? "http://" : "https://") + host + ":" +
                         std::to_string(port));
  if (!ca_file.empty()) client.set_ca_cert_path(ca_file.c_str());
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(20, 0);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  // Any method other than PUT, POST or DELETE goes out as a GET, and its body is dropped.
  auto send = [&]() -> httplib::Result {
    if (method == "PUT") return client.Put(path, h, body, "application/json");
    if (method == "POST") return client.Post(path, h, body, "application/json");
    if (method == "DELETE") return client.Delete(path, h, body, "application/json");
    return client.Get(path, h);
  };
  const httplib::Result result = send();
  HttpReply reply;
  // No response at all, such as a refused connection or a timeout, leaves status at 0. The polling
  // loops count on this while the gateway is still starting.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.content_type = result->get_header_value("Content-Type");
  return reply;
}

std::string WriteScratchFile(const std::string& name, const std::string& text) {
  const std::string path = kit::test::scratch_dir() + "/" + name;
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

// host_ reads options_, not the parameter, which has been moved from by then. This needs options_
// to stay declared before host_ in the class.
GatewayProcess::GatewayProcess(const SimulatedCameras& cameras, GatewayOptions options)
    : options_(std::move(options)),
      host_(options_.host.empty() ? kit::test::unique_loopback_address() : options_.host) {
  // Two gateways may share an address (a test of a port in use).
  static std::atomic<int> serial{0};
  const std::string stem =
      kit::test::scratch_dir() + "/vsgate-" + host_ + "-" + std::to_string(serial++);
  config_path_ = stem + ".yaml";
  log_path_ = stem + ".log";
  WriteConfig(cameras.CamerasYaml(options_.camera_extra));
}

GatewayProcess::~GatewayProcess() {
  // A stored exit status means the child was already reaped and its pid may belong to another
  // process. Otherwise SIGKILL cannot be caught, so the blocking waitpid ends and leaves no
  // zombie.
  if (pid_ > 0 && !exit_status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string GatewayProcess::rtsp_url(const std::string& camera) const {
  return "rtsp://" + host_ + ":" + std::to_string(rtsp_port()) + "/" + camera;
}

void GatewayProcess::WriteConfig(const std::string& cameras_yaml) {
  // Order matters: http_extra and rtsp_extra continue the section opened just before them, so each
  // piece must end with a newline.
  std::ofstream(config_path_) << "listen: " << host_ << "\n"
                              << "log_level: " << options_.log_level << "\n"
                              << "http:\n  listen: \":" << http_port() << "\"\n"
                              << options_.http_extra << "rtsp:\n  listen: \":" << rtsp_port()
                              << "\"\n"
                              << options_.rtsp_extra << cameras_yaml << options_.extra_sections;
}

void GatewayProcess::WriteConfig(const std::string& cameras_yaml,
                                 const std::string& extra_sections) {
  // Stored in options_, so later calls with one argument keep these sections as well.
  options_.extra_sections = extra_sections;
  WriteConfig(cameras_yaml);
}

bool GatewayProcess::Start(std::string& why) {
  // Everything the child needs is made before fork(): between fork() and
  // exec the child of a threaded test may only make system calls, since a
  // lock of the allocator (setenv, a std::string) may be held by a thread
  // that did not come along.
  const std::string program = options_.program.empty() ? VSGATE_PATH : options_.program;
  std::vector<std::string> args = {program, "--config", config_path_};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must not change or grow before execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // No sound device in tests, whatever the control does.
  std::map<std::string, std::string> variables = {{"SDL_AUDIODRIVER", "dummy"}};
  // Applied over the default, so a test can replace SDL_AUDIODRIVER; for a repeated name the last
  // value wins.
  for (const auto& [name, value] : options_.environment) variables[name] = value;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Drops inherited entries that are set above, so that no name occurs twice. For "PATH=/bin"
    // the name compared is "PATH".
    if (!variables.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string netns_path =
      options_.network_namespace.empty() ? "" : "/run/netns/" + options_.network_namespace;

  pid_ = fork();
  if (pid_ < 0) {
    why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // O_TRUNC makes the log start empty on each Start. Both output streams share the one
    // descriptor's file offset, so they do not overwrite each other.
    const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, STDERR_FILENO);
      dup2(log, STDOUT_FILENO);
    }
    if (!netns_path.empty()) {
      // Only the child changes namespace. The parent's requests leave from its own, so host_ must
      // be reachable from there.
      const int ns = ::open(netns_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent test.
    _exit(127);
  }
  // Ready when the HTTP server answers. The bound only matters when it never
  // does: a sanitizer build on a busy machine can take well over ten seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    // Checked before each request, so a child that dies early is reported at once with its log,
    // not after the full wait.
    if (!running()) {
      why = "vsgate ended at start: " + Log();
      return false;
    }
    if (Get("/healthz").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "vsgate did not answer on " + host_ + ":" + std::to_string(http_port()) + ": " + Log();
  return false;
}

HttpReply GatewayProcess::Get(const std::string& path) const {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!options_.authorization.empty())
    headers.emplace_back("Authorization", options_.authorization);
  return HttpRequest(host_, http_port(), "GET", path, {}, headers, options_.ca_file);
}

// Reaps without blocking: waitpid gives 0 while the child lives and its pid once it has ended. An
// exit code of 3 is stored as 3, a death by SIGKILL (9) as 128 + 9 = 137.
bool GatewayProcess::running() {
  if (pid_ <= 0 || exit_status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void GatewayProcess::Signal(int sig) {
  // kill() with a pid of 0 or -1 would reach a whole group of processes, so an unstarted gateway
  // is skipped.
  if (pid_ > 0 && !exit_status_) kill(pid_, sig);
}

std::optional<int> GatewayProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The child is checked before the deadline, so even a zero timeout reports one that has ended.
  // If it was never started, the result is nullopt at once.
  while (running()) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_status_;
}

std::string GatewayProcess::Log() const {
  // If the file cannot be opened, the result is an empty string.
  std::ifstream in(log_path_);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool GatewayProcess::WaitForCameras(const std::function<bool(const nlohmann::json&)>& accept,
                                    std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Asks at least once, even with a zero timeout. Other statuses and unparsable bodies count as
  // not ready yet, so accept sees only parsed JSON.
  do {
    const HttpReply r = Get("/api/cameras");
    if (r.status == 200) {
      const nlohmann::json j = r.json();
      if (!j.is_discarded() && accept(j)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool GatewayProcess::WaitForStreaming(size_t count, std::chrono::milliseconds timeout) const {
  return WaitForCameras(
      [count](const nlohmann::json& j) {
        size_t streaming = 0;
        // Each comparison adds 0 or 1. More cameras streaming than asked for also satisfies the
        // wait.
        for (const auto& c : j["cameras"]) streaming += c["state"] == "streaming";
        return streaming >= count;
      },
      timeout);
}

}  // namespace kit::gateway::test
