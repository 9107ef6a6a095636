// vsgate: keeps many video servers connected and offers each of them as
// RTSP, HTTP (JSON API, snapshots, /metrics) and through the other parts.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_hub.h"
#include "cluster/cluster_command.h"
#include "cluster/cluster_runtime.h"
#include "cluster/cluster_settings.h"
#include "core/config.h"
#include "core/log.h"
#include "core/setting_rows.h"
#include "core/signals.h"
#include "host/library_trace.h"
#include "http/camera_api.h"
#include "http/http_server.h"
#include "http/tls_context.h"
#include "part.h"
#if VSGATE_WITH_RTSP
#include "rtsp/rtsp_settings.h"
#endif

namespace kit::gateway {
namespace {

// SYSCONFDIR/vsgate/vsgate.yaml of the prefix vsgate is installed in, as
// the install step places the example and the systemd unit names it
// (install_config.cmake): /etc for /usr, /etc/opt/X for /opt/X, else
// PREFIX/etc.
std::string DefaultConfig() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string prefix = error ? "/usr" : executable.parent_path().parent_path().string();
  std::string sysconf = prefix + "/etc";
  if (prefix == "/usr" || prefix == "/")
    sysconf = "/etc";
  else if (prefix.rfind("/opt/", 0) == 0)
    sysconf = "/etc" + prefix;
  return sysconf + "/vsgate/vsgate.yaml";
}

std::string HelpText() {
  return "Usage: vsgate [OPTIONS]\n"
         "Keeps the configured video servers connected and offers each camera as\n"
         "rtsp://HOST:8554/NAME, over HTTP (/api/cameras, snapshots, settings,\n"
         "/metrics, /healthz) and through the configured parts.\n"
         "\n"
         "  --config FILE         the configuration (default " +
         DefaultConfig() +
         ")\n"
         "  --check-config FILE   check FILE, explain each mistake with its line, "
         "and exit\n"
         "  --cluster URL         run as a member of the cluster in etcd at\n"
         "                        etcd://HOST:2379[,HOST:2379...]/PREFIX (see vsgate cluster "
         "--help)\n"
         "  --log-level LEVELS    debug, info, warning or error, for every "
         "component or\n"
         "                        one: mqtt=debug,info (default: the file's "
         "log_level, else info)\n"
         "  --config-keys         every key of the file, with its type, default and "
         "range\n"
         "  --trace               log the libraries' trace lines at info level "
         "(else debug)\n"
         "  --help                this text\n"
         "  --version             the version\n"
         "\n"
         "Signals: SIGHUP reloads the configuration; SIGTERM and SIGINT stop.\n";
}

// Every section's rows: the core's, then each part's of this build, then
// the cluster's.
std::string ConfigKeysText() {
  std::vector<const SettingSection*> sections = CoreSettingSections();
  for (const auto& part : MakeParts())
    for (const SettingSection* section : part->rows()) sections.push_back(section);
  for (const SettingSection* section : cluster::ClusterSettingSections())
    sections.push_back(section);
  return SettingsMarkdown(sections);
}

struct Options {
  std::string config = DefaultConfig();
  bool check_only = false;
  std::string log_level;
  bool trace = false;
  std::string cluster;  // etcd://..., or "" for the file's own cluster: section, if any
};

// 0 to run, else the exit status (after --help, --version or a mistake).
int ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        into = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--help" || name == "-h") {
      std::fputs(HelpText().c_str(), stdout);
      return -1;
    }
    if (name == "--version") {
      std::printf("vsgate %s\n", KIT_VERSION);
      return -1;
    }
    if (name == "--config-keys") {
      std::fputs(ConfigKeysText().c_str(), stdout);
      return -1;
    }
    bool ok = true;
    if (name == "--config") {
      ok = value(options.config);
    } else if (name == "--check-config") {
      ok = value(options.config);
      options.check_only = true;
    } else if (name == "--cluster") {
      ok = value(options.cluster);
    } else if (name == "--log-level") {
      ok = value(options.log_level);
      std::string why;
      if (ok && !ParseLogLevels(options.log_level, &why)) {
        std::fprintf(stderr, "vsgate: --log-level: %s (see --help)\n", why.c_str());
        return 2;
      }
    } else if (name == "--trace") {
      options.trace = true;
    } else {
      std::fprintf(stderr, "vsgate: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "vsgate: %s needs a value%s (see --help)\n", name.c_str(),
                   name == "--log-level" ? " such as info or mqtt=debug,info" : "");
      return 2;
    }
  }
  return 0;
}

ForeignKeys KeysOf(const std::vector<std::unique_ptr<Part>>& parts) {
  ForeignKeys keys;
  for (const auto& part : parts) {
    for (auto& s : part->sections()) keys.sections.push_back(s);
    for (auto& k : part->camera_keys()) keys.camera_keys.push_back(k);
  }
  keys.sections.push_back(cluster::kClusterSection);
  keys.camera_keys.push_back(cluster::kPinKey);
  return keys;
}

// "1 camera", "3 cameras".
std::string Cameras(size_t count) {
  return std::to_string(count) + (count == 1 ? " camera" : " cameras");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A configuration read by `read` and checked by the core and every part;
// false with the explanation in `why`, whose positions refer to `source`.
// Every part checks what the core could read, so that one run names every
// mistake.
// What each part's Check read, in the order of the parts.
using PartsSettings = std::vector<std::shared_ptr<const PartSettings>>;

bool Checked(const std::function<Config(ConfigMistakes&)>& read, const std::string& source,
             const std::vector<std::unique_ptr<Part>>& parts, Config& config,
             PartsSettings& settings, std::string& why) {
  try {
    ConfigMistakes mistakes;
    Config loaded = read(mistakes);
    mistakes.Try([&] { CheckTlsFiles(loaded.http.tls, "http.tls"); });
    PartsSettings read_settings;
    for (const auto& part : parts)
      mistakes.Try([&] { read_settings.push_back(part->Check(loaded)); });
    mistakes.ThrowIfAny();
    config = std::move(loaded);
    settings = std::move(read_settings);
    return true;
  } catch (const ConfigError& e) {
    why = e.Describe(source);
  } catch (const std::exception& e) {
    why = source + ": " + e.what();
  }
  return false;
}

// The file, read and checked.
bool Load(const std::string& path, const std::vector<std::unique_ptr<Part>>& parts, Config& config,
          PartsSettings& settings, std::string& why) {
  return Checked(
      [&](ConfigMistakes& mistakes) { return LoadConfigFile(path, KeysOf(parts), mistakes); }, path,
      parts, config, settings, why);
}

// A cluster member's running configuration: the cluster's text from etcd
// with the member's own keys over it, read and checked.
bool LoadMerged(const Config& member, const std::pair<std::string, std::int64_t>& cluster_text,
                const std::string& where, const std::vector<std::unique_ptr<Part>>& parts,
                Config& config, PartsSettings& settings, std::string& why) {
  const bool ok = Checked(
      [&](ConfigMistakes& mistakes) {
        return ParseConfig(cluster::MergeMemberConfig(cluster_text.first, member.root),
                           KeysOf(parts), mistakes);
      },
      where + " (revision " + std::to_string(cluster_text.second) + ")", parts, config, settings,
      why);
  if (ok) config.path = member.path;
  return ok;
}

// Where the RTSP server will listen, for a cluster member to advertise.
std::optional<ListenAddress> RtspListen(const Config& config) {
#if VSGATE_WITH_RTSP
  const rtsp::RtspSettings settings = rtsp::ReadRtspSettings(config);
  if (settings.enabled) return settings.listen;
#else
  (void)config;
#endif
  return std::nullopt;
}

bool StopAsked() {
  return WaitForLifecycleSignal(std::chrono::milliseconds(0)) == LifecycleSignal::Stop;
}

int Run(const Options& options) {
  auto parts = MakeParts();
  Config config;
  PartsSettings settings;
  std::string why;
  if (!Load(options.config, parts, config, settings, why)) {
    for (const auto& line : Lines(why)) std::fprintf(stderr, "vsgate: %s\n", line.c_str());
    return options.check_only ? 1 : 2;
  }
  if (options.check_only) {
    std::printf("%s: ok, %s\n", options.config.c_str(), Cameras(config.cameras.size()).c_str());
    return 0;
  }
  const bool clustered = !options.cluster.empty() || config.root[cluster::kClusterSection];
  std::optional<cluster::ClusterSettings> cluster_settings;
  if (clustered) {
    try {
      if (!config.cameras.empty())
        throw ConfigError(config.root["cameras"],
                          "a cluster member's cameras come from etcd: list them in the file given "
                          "to vsgate cluster import, not here");
      cluster_settings = cluster::ReadClusterSettings(config, options.cluster, RtspListen(config));
    } catch (const ConfigError& e) {
      std::fprintf(stderr, "vsgate: %s\n", e.Describe(options.config).c_str());
      return 2;
    }
  }
  SetLogLevels(options.log_level.empty() ? config.log_levels : *ParseLogLevels(options.log_level));

  // The libraries' trace lines go into the log, at debug level unless
  // --trace asks for them.
  const host::LibraryTrace library_trace([trace = options.trace](const host::TraceLine& line) {
    Log(trace ? LogLevel::Info : LogLevel::Debug, line.library, line.text);
  });
  BlockLifecycleSignals();

  CameraHub hub;
  HttpServer http(config.http);
  std::unique_ptr<cluster::ClusterRuntime> cluster;
  Config member;  // a cluster member's own file, merged into every configuration
  const std::string cluster_where =
      cluster_settings ? "etcd " + cluster::ConfigKey(cluster_settings->etcd.prefix) : "";
  if (cluster_settings) {
    cluster = std::make_unique<cluster::ClusterRuntime>(*cluster_settings, hub, http);
    member = config;
    // The first configuration must be good; later bad ones are refused
    // and the running one stays.
    bool stop_asked = false;
    auto give_up = [&stop_asked] { return stop_asked = stop_asked || StopAsked(); };
    if (!cluster->Join(why, give_up) || !cluster->WaitForConfig(give_up)) {
      if (stop_asked) return 0;
      LogError("cluster", why);
      return 1;
    }
    if (!LoadMerged(member, cluster->LatestConfig(), cluster_where, parts, config, settings, why)) {
      LogError("cluster", "the cluster's configuration is refused: " + why);
      return 2;
    }
    cluster->MarkConfig(cluster->LatestConfig().second, false);
    cluster->OnNewConfig([] { kill(getpid(), SIGHUP); });
  }
  RegisterCameraApi(http, hub, cluster.get());
  auto apply_cameras = [&](const std::vector<CameraConfig>& cameras) {
    if (cluster)
      cluster->Apply(cameras);
    else
      hub.Apply(cameras);
  };
  PartContext context{hub, http};
  context.locator = cluster.get();
  size_t started = 0;
  try {
    for (; started < parts.size(); ++started)
      parts[started]->Start(config, *settings[started], context);
  } catch (const std::exception& e) {
    LogError(parts[started]->name(), e.what());
    while (started > 0) parts[--started]->Stop();
    return 1;
  }
  apply_cameras(config.cameras);
  if (cluster) cluster->Start();
  if (!http.Listen(why)) {
    LogError("http", why);
    for (size_t i = parts.size(); i > 0; --i) parts[i - 1]->Stop();
    return 1;
  }
  LogInfo("vsgate", std::string("running ") + KIT_VERSION + " with " +
                        Cameras(config.cameras.size()) + " from " + options.config);

  while (true) {
    const LifecycleSignal signal = WaitForLifecycleSignal(std::chrono::milliseconds(1000));
    if (signal == LifecycleSignal::Stop) break;
    if (signal != LifecycleSignal::Reload) continue;
    Config next;
    PartsSettings next_settings;
    if (!Load(options.config, parts, next, next_settings, why)) {
      for (const auto& line : Lines(why))
        LogError("config", "reload refused, keeping the running configuration: " + line);
      continue;
    }
    if (cluster) {
      const auto latest = cluster->LatestConfig();
      const Config member_next = next;
      if (!LoadMerged(member_next, latest, cluster_where, parts, next, next_settings, why)) {
        LogError("cluster", "configuration refused, keeping the running one: " + why);
        cluster->MarkConfig(latest.second, true);
        continue;
      }
      cluster->MarkConfig(latest.second, false);
    }
    if (options.log_level.empty()) SetLogLevels(next.log_levels);
    if (!(next.http.listen.host == config.http.listen.host &&
          next.http.listen.port == config.http.listen.port))
      LogWarning("http", "a new listen address takes effect at the next start");
    http.UpdateAuth(next.http);
    http.UpdateTls(next.http);
    apply_cameras(next.cameras);
    for (size_t i = 0; i < parts.size(); ++i) parts[i]->Reload(next, *next_settings[i]);
    config = std::move(next);
    LogInfo("config", "reloaded: " + Cameras(config.cameras.size()));
  }

  LogInfo("vsgate", "stopping");
  // Hands the cameras to the others at once instead of at the lease's end.
  if (cluster) cluster->Leave();
  for (size_t i = parts.size(); i > 0; --i) parts[i - 1]->Stop();
  // The cameras and the HTTP server stop side by side, within the 2 s a
  // service manager gives.
  std::thread cameras([&hub] { hub.StopAll(); });
  http.Stop();
  cameras.join();
  LogInfo("vsgate", "stopped");
  return 0;
}

}  // namespace
}  // namespace kit::gateway

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "cluster") == 0) {
    const auto parts = kit::gateway::MakeParts();
    const int result = kit::gateway::cluster::RunClusterCommand(
        argc - 1, argv + 1,
        [&](const std::string& path, kit::gateway::Config& config, std::string& why) {
          kit::gateway::PartsSettings settings;
          return kit::gateway::Load(path, parts, config, settings, why);
        });
    std::fflush(stdout);
    std::_Exit(result);
  }
  kit::gateway::Options options;
  const int status = kit::gateway::ParseOptions(argc, argv, options);
  if (status != 0) return status < 0 ? 0 : status;
  const int result = kit::gateway::Run(options);
  std::fflush(stdout);
  // A camera still inside a connection attempt keeps its thread; the process
  // ends without waiting for it (the system closes its socket).
  std::_Exit(result);
}
