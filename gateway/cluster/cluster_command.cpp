/*
 * Parses the words and options of the cluster command, then either stores a configuration file in
 * etcd or prints what etcd holds. RunClusterCommand settles the command and the etcd location
 * first, then hands over to Import or Show, each of which makes its own client. Results go to
 * stdout and errors to stderr. The exit status is 2 for a command line that cannot be used, 1 when
 * the work itself fails, and 0 otherwise.
 */
#include "cluster/cluster_command.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "cluster/cluster_member.h"
#include "cluster/cluster_settings.h"
#include "cluster/etcd_client.h"

namespace kit::gateway::cluster {
namespace {

constexpr const char* kHelp =
    "Usage: vsgate cluster COMMAND [FILE] --cluster etcd://HOST:2379[,HOST:2379...]/PREFIX\n"
    "Manages the configuration that every member of a cluster runs.\n"
    "\n"
    "  import FILE   check FILE as --check-config does and store it in etcd as the\n"
    "                cluster's configuration; every member reloads it\n"
    "  show          the configuration's revision, the live members and which\n"
    "                member serves which camera\n"
    "\n"
    "Secrets stay out of etcd: cameras and accounts name a password_file, which\n"
    "each member reads from its own disk; an inline password is refused.\n";

// The first `password:` anywhere in the tree (a secret that would be kept
// in etcd in the clear).
const YAML::Node* FindInlinePassword(const YAML::Node& node, std::vector<YAML::Node>& keep) {
  // Goes depth first through maps and lists and stops at the first hit. The node found is copied
  // into keep because the loop's entry ends with the loop, while the caller still needs the node
  // to report the error. A null password passes, as it holds no secret.
  if (node.IsMap()) {
    for (const auto& entry : node) {
      if (entry.first.IsScalar() && entry.first.Scalar() == "password" && !entry.second.IsNull()) {
        keep.push_back(entry.second);
        return &keep.back();
      }
      if (const auto* found = FindInlinePassword(entry.second, keep)) return found;
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node)
      if (const auto* found = FindInlinePassword(item, keep)) return found;
  }
  return nullptr;
}

// Every check comes before the put, so a refused file leaves the stored configuration as it was.
int Import(const std::string& path, const EtcdLocation& location, const CheckedLoad& load) {
  Config config;
  std::string why;
  if (!load(path, config, why)) {
    std::fprintf(stderr, "vsgate: %s\n", why.c_str());
    return 1;
  }
  std::vector<YAML::Node> keep;
  keep.reserve(64);
  if (const auto* secret = FindInlinePassword(config.root, keep)) {
    std::fprintf(stderr, "vsgate: %s\n",
                 ConfigError(*secret,
                             "an inline password would be kept in etcd in the clear: name a "
                             "password_file, which each member reads from its own disk")
                     .Describe(path)
                     .c_str());
    return 1;
  }
  if (config.root[kClusterSection]) {
    std::fprintf(stderr,
                 "vsgate: %s: the cluster: section belongs in each member's own file, not in the "
                 "cluster's configuration\n",
                 path.c_str());
    return 1;
  }
  // The file's own text is stored, not the parsed tree, so its comments and layout are kept.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  EtcdClient etcd(location.endpoints);
  if (!etcd.Put(ConfigKey(location.prefix), text.str())) {
    std::fprintf(stderr, "vsgate: cannot store the configuration in etcd: %s\n",
                 etcd.last_error().c_str());
    return 1;
  }
  // Read back only to learn the revision for the message. The configuration is stored by now, so a
  // failed read prints revision 0 and still exits with 0.
  const auto stored = etcd.Get(ConfigKey(location.prefix));
  std::printf(
      "%s: imported %zu camera%s into %s (revision %lld)\n", path.c_str(), config.cameras.size(),
      config.cameras.size() == 1 ? "" : "s", ConfigKey(location.prefix).c_str(),
      static_cast<long long>(stored && !stored->kvs.empty() ? stored->kvs[0].mod_revision : 0));
  return 0;
}

int Show(const EtcdLocation& location) {
  EtcdClient etcd(location.endpoints);
  // One read covers the configuration, the members and the owners. The closing slash keeps out a
  // neighbour: "/vsgate/" does not match keys under "/vsgate2/".
  const auto range = etcd.RangePrefix(location.prefix + "/");
  if (!range) {
    std::fprintf(stderr, "vsgate: etcd does not answer: %s\n", etcd.last_error().c_str());
    return 1;
  }
  const std::string members = location.prefix + "/members/";
  const std::string owners = location.prefix + "/owners/";
  // rfind(x, 0) == 0 tests whether the key starts with x; keys of other kinds are passed over.
  for (const auto& kv : range->kvs) {
    if (kv.key == ConfigKey(location.prefix))
      std::printf("configuration: revision %lld, %zu bytes\n",
                  static_cast<long long>(kv.mod_revision), kv.value.size());
    else if (kv.key.rfind(members, 0) == 0)
      std::printf("member %s: %s\n", kv.key.substr(members.size()).c_str(), kv.value.c_str());
    else if (kv.key.rfind(owners, 0) == 0)
      std::printf("camera %s: served by %s\n", kv.key.substr(owners.size()).c_str(),
                  kv.value.c_str());
  }
  return 0;
}

}  // namespace

int RunClusterCommand(int argc, char** argv, const CheckedLoad& load) {
  std::vector<std::string> words;
  std::string url;
  // Starts at 1, as argv[0] is the word "cluster". Options may stand before, between or after the
  // words, and the last --cluster given wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg.rfind("--cluster=", 0) == 0) {
      // 10 is the length of "--cluster=".
      url = arg.substr(10);
    } else if (arg == "--cluster") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vsgate: --cluster needs etcd://HOST:2379/PREFIX\n");
        return 2;
      }
      url = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "vsgate: unknown option %s (see vsgate cluster --help)\n", arg.c_str());
      return 2;
    } else {
      words.push_back(arg);
    }
  }
  // The counts are exact, so a surplus word, as in "show now", is refused and not ignored.
  const bool import = !words.empty() && words[0] == "import" && words.size() == 2;
  const bool show = !words.empty() && words[0] == "show" && words.size() == 1;
  if (!import && !show) {
    std::fprintf(stderr, "vsgate: cluster needs import FILE or show (see vsgate cluster --help)\n");
    return 2;
  }
  if (url.empty()) {
    std::fprintf(stderr, "vsgate: cluster %s needs --cluster etcd://HOST:2379/PREFIX\n",
                 words[0].c_str());
    return 2;
  }
  std::string why;
  const auto location = ParseEtcdUrl(url, why);
  if (!location) {
    std::fprintf(stderr, "vsgate: %s\n", why.c_str());
    return 2;
  }
  return import ? Import(words[1], *location, load) : Show(*location);
}

}  // namespace kit::gateway::cluster
