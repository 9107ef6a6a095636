#pragma once
// How a gateway finds its cluster: the etcd endpoints and key prefix
// (`--cluster etcd://HOST:2379[,HOST:2379...]/PREFIX`, or `cluster.etcd` in
// the member's file) and the member's own identity, from the `cluster:`
// section of the member's file:
//
//   cluster:
//     id: gw1                       # unique in the cluster
//     etcd: etcd://10.0.0.5:2379,10.0.0.6:2379/vsgate
//     advertise_http: http://10.0.0.1:8080   # default: from http.listen
//     advertise_rtsp: rtsp://10.0.0.1:8554   # default: from rtsp.listen
//     weight: 1                     # share of the cameras
//     lease_ttl: 8                  # seconds
//
// A camera entry may carry `pin: MEMBER` to be served by that member
// whenever it is up.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cluster/assignment.h"
#include "cluster/etcd_client.h"
#include "core/config.h"
#include "core/setting_rows.h"

namespace kit::gateway::cluster {

struct EtcdLocation {
  std::vector<EtcdEndpoint> endpoints;
  std::string prefix;  // "/vsgate": no trailing slash
};

// "etcd://HOST:PORT[,HOST:PORT...]/PREFIX" (PORT defaults to 2379, PREFIX to
// "vsgate"); nullopt with `why`. Hosts are IPv4 literals or names.
std::optional<EtcdLocation> ParseEtcdUrl(const std::string& url, std::string& why);

struct ClusterSettings {
  EtcdLocation etcd;
  MemberInfo self;
  std::chrono::seconds lease_ttl{8};
  // Trusted for the other members' HTTPS in place of the system's store
  // (http.tls.ca; "" for the store).
  std::string members_ca;
};

// The member's `cluster:` section (ConfigError at the mistake); `url` from
// the command line, when given, takes the place of `cluster.etcd`; `rtsp`,
// where the RTSP server listens, is advertise_rtsp's default (none: no RTSP
// redirects).
ClusterSettings ReadClusterSettings(const Config& member, const std::string& url,
                                    const std::optional<ListenAddress>& rtsp);
// The rows of the section and of the camera key `pin`.
std::vector<const SettingSection*> ClusterSettingSections();

// The keys the cluster adds to a configuration: the `cluster:` section and
// `pin` in a camera entry.
inline const char* kClusterSection = "cluster";
inline const char* kPinKey = "pin";

// The configuration a member runs: the cluster's text from etcd with the
// member's own keys (listen, http.listen, rtsp.listen, log_level, cluster,
// ...) over the cluster's, mapping by mapping. The member's cameras, if
// any, are ignored: they come from the cluster. An mqtt: section without a
// gateway_id gets the member's cluster.id.
std::string MergeMemberConfig(const std::string& cluster_text, const YAML::Node& member_root);

// The cameras' placements (name and pin) of a configuration.
std::vector<CameraPlacement> Placements(const Config& config);

}  // namespace kit::gateway::cluster
