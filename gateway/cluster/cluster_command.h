#pragma once
// `vsgate cluster ...`: the commands that manage a cluster's configuration
// in etcd.
//
//   vsgate cluster import FILE --cluster etcd://HOST:2379/PREFIX
//   vsgate cluster show --cluster etcd://HOST:2379/PREFIX
#include <functional>
#include <string>

#include "core/config.h"

namespace kit::gateway::cluster {

// Reads and checks a configuration file exactly as --check-config does.
using CheckedLoad = std::function<bool(const std::string& path, Config& config, std::string& why)>;

// argv[0] is "cluster"; the exit status.
int RunClusterCommand(int argc, char** argv, const CheckedLoad& load);

}  // namespace kit::gateway::cluster
