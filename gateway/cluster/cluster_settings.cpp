/*
 * Turns a member's parsed file and an optional command-line address into the settings it joins its
 * cluster with, and builds the configuration text it then runs. ReadClusterSettings checks the
 * section against the row tables, passes the address through ParseEtcdUrl and derives the
 * advertised URLs from the listen addresses. MergeMemberConfig works on YAML trees but returns
 * text, which has to be parsed again before Placements can take names and pins from it. No state
 * is kept between calls. Mistakes in the section surface as ConfigError, while ParseEtcdUrl itself
 * reports through `why`.
 */
#include "cluster/cluster_settings.h"

#include <cstdlib>

namespace kit::gateway::cluster {
namespace {

std::string UrlOf(const char* scheme, const ListenAddress& listen) {
  return std::string(scheme) + "://" + listen.host + ":" + std::to_string(listen.port);
}

// Sees the prefix after its trailing slashes are cut and before the leading one is added, so the
// 128 bytes do not count that slash.
bool ValidPrefix(const std::string& prefix) {
  if (prefix.empty() || prefix.size() > 128) return false;
  for (unsigned char c : prefix)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.')) return false;
  return prefix.find("//") == std::string::npos;
}

}  // namespace

std::optional<EtcdLocation> ParseEtcdUrl(const std::string& url, std::string& why) {
  const std::string scheme = "etcd://";
  if (url.rfind(scheme, 0) != 0) {
    why = "the cluster's address must start with etcd:// (etcd://HOST:2379/PREFIX), not \"" + url +
          "\"";
    return std::nullopt;
  }
  // For "a:2379,b/gw/" after the scheme, hosts becomes "a:2379,b" and the prefix goes from "gw/"
  // to "gw" to "/gw". Without a slash, substr(0, npos) takes the whole rest as hosts.
  const std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string hosts = rest.substr(0, slash);
  EtcdLocation location;
  location.prefix = slash == std::string::npos ? "vsgate" : rest.substr(slash + 1);
  while (!location.prefix.empty() && location.prefix.back() == '/') location.prefix.pop_back();
  // A bare closing slash leaves nothing after the trim, so it means the default prefix too.
  if (location.prefix.empty()) location.prefix = "vsgate";
  if (!ValidPrefix(location.prefix)) {
    why = "the cluster's key prefix \"" + location.prefix +
          "\" may hold letters, digits, '-', '_', '.' and single '/'";
    return std::nullopt;
  }
  location.prefix = "/" + location.prefix;
  size_t start = 0;
  // The <= lets an empty item reach the host check: "a," sets start to 2, the size of the text,
  // and is refused there, as is an empty host list. A successful return therefore carries at least
  // one endpoint.
  while (start <= hosts.size()) {
    const size_t comma = hosts.find(',', start);
    const std::string item =
        hosts.substr(start, comma == std::string::npos ? comma : comma - start);
    EtcdEndpoint endpoint;
    const size_t colon = item.rfind(':');
    endpoint.host = item.substr(0, colon);
    if (colon != std::string::npos) {
      char* end = nullptr;
      const long port = std::strtol(item.c_str() + colon + 1, &end, 10);
      // "a:" parses as 0 and fails the lower bound; "a:2379x" stops at the x and fails the end
      // test.
      if (*end != '\0' || port < 1 || port > 65535) {
        why = "the etcd endpoint \"" + item + "\" needs a port within 1..65535";
        return std::nullopt;
      }
      endpoint.port = static_cast<int>(port);
    }
    if (endpoint.host.empty() || endpoint.host.find_first_of(" \t/@") != std::string::npos) {
      why = "the etcd endpoint \"" + item + "\" needs a host (etcd://HOST:2379,HOST:2379/PREFIX)";
      return std::nullopt;
    }
    location.endpoints.push_back(endpoint);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return location;
}

namespace {

using enum SettingType;
// The advertise keys have no fallback here because theirs depends on the listen addresses;
// ReadClusterSettings asks Has() and derives it.
constexpr SettingRow kClusterRows[] = {
    {.key = "id", .reloadable = false, .help = "this member's name, unique in the cluster"},
    {.key = "etcd",
     .reloadable = false,
     .help = "etcd://HOST:2379[,HOST:2379...]/PREFIX (or --cluster)"},
    {.key = "advertise_http", .reloadable = false, .help = "default: from http.listen"},
    {.key = "advertise_rtsp", .reloadable = false, .help = "default: from rtsp.listen"},
    {.key = "weight",
     .type = Integer,
     .fallback = "1",
     .lo = 0,
     .hi = 1000,
     .reloadable = false,
     .help = "share of the cameras"},
    {.key = "lease_ttl",
     .type = Integer,
     .fallback = "8",
     .lo = 2,
     .hi = 60,
     .reloadable = false,
     .help = "seconds"},
};
constexpr SettingRow kClusterCameraRows[] = {
    {.key = "pin", .help = "the member that serves this camera whenever it is up"},
};
constexpr SettingSection kClusterRowsSection{"cluster", kClusterRows};
constexpr SettingSection kClusterCameraSection{"cameras", kClusterCameraRows};

}  // namespace

std::vector<const SettingSection*> ClusterSettingSections() {
  return {&kClusterRowsSection, &kClusterCameraSection};
}

ClusterSettings ReadClusterSettings(const Config& member, const std::string& url,
                                    const std::optional<ListenAddress>& rtsp) {
  ClusterSettings settings;
  const YAML::Node section = member.root[kClusterSection];
  if (!section.IsDefined() || !section.IsMap())
    throw ConfigError(section.IsDefined() ? section : member.root,
                      "a cluster member's file needs a \"cluster:\" section with at least its id");
  ConfigMistakes mistakes;
  SectionReader r(section, kClusterRowsSection, mistakes, "cluster");
  mistakes.ThrowIfAny();
  settings.self.id = r.Text("id");
  if (!ValidCameraName(settings.self.id))
    throw ConfigError(section["id"].IsDefined() ? section["id"] : section,
                      "cluster.id must be 1 to 64 letters, digits, '-' or '_'");
  const std::string etcd = url.empty() ? r.Text("etcd") : url;
  if (etcd.empty())
    throw ConfigError(section,
                      "the etcd endpoints are missing: give --cluster etcd://HOST:2379/PREFIX or "
                      "cluster.etcd");
  std::string why;
  const auto location = ParseEtcdUrl(etcd, why);
  if (!location) {
    if (url.empty()) throw ConfigError(section["etcd"], why);
    // Position 0, 0 because the text came from the command line and has no place in the file.
    throw ConfigError(0, 0, why);
  }
  settings.etcd = *location;
  settings.self.http_url =
      r.Has("advertise_http")
          ? r.Text("advertise_http")
          : UrlOf(member.http.tls.enabled() ? "https" : "http", member.http.listen);
  settings.self.rtsp_url = r.Has("advertise_rtsp") ? r.Text("advertise_rtsp")
                           : rtsp                  ? UrlOf("rtsp", *rtsp)
                                                   : std::string();
  settings.members_ca = member.http.tls.ca;
  mistakes.ThrowIfAny();
  // key[10] is the letter after "advertise_": h picks the HTTP URL, otherwise the RTSP one is
  // tested. A URL given in the file is tested like a derived one, and an empty RTSP URL passes.
  for (const auto* key : {"advertise_http", "advertise_rtsp"}) {
    const std::string value = key[10] == 'h' ? settings.self.http_url : settings.self.rtsp_url;
    if (value.find("://0.0.0.0:") != std::string::npos)
      throw ConfigError(section[key].IsDefined() ? section[key] : section,
                        std::string("cluster.") + key +
                            " is needed when the server listens on every address (0.0.0.0): the "
                            "others redirect clients there");
  }
  settings.self.weight = static_cast<double>(r.Integer("weight"));
  settings.lease_ttl = std::chrono::seconds(r.Integer("lease_ttl"));
  // The two integers were read after the previous check, so their mistakes need this one.
  mistakes.ThrowIfAny();
  return settings;
}

namespace {

// The member's keys over the cluster's, mapping by mapping: a member that
// gives http.listen keeps the cluster's http.tokens.
void Overlay(YAML::Node into, const YAML::Node& from) {
  // A YAML::Node is a handle, so writes through the by-value `into` reach the caller's tree. Lists
  // are not joined: a member's http.tokens replace the cluster's whole list.
  for (const auto& entry : from) {
    const std::string key = entry.first.Scalar();
    if (entry.second.IsMap() && into[key].IsMap())
      Overlay(into[key], entry.second);
    else
      into[key] = YAML::Clone(entry.second);
  }
}

}  // namespace

std::string MergeMemberConfig(const std::string& cluster_text, const YAML::Node& member_root) {
  // Malformed text throws the YAML library's own exception here, not a ConfigError. Empty text
  // loads as null and is replaced by an empty map, so the result is then just the member's keys.
  YAML::Node merged = YAML::Load(cluster_text);
  if (!merged.IsMap()) merged = YAML::Node(YAML::NodeType::Map);
  // Nodes share their data when copied, so without the clone the remove() below would delete the
  // cameras from the caller's tree.
  YAML::Node own = YAML::Clone(member_root);
  if (own.IsMap()) own.remove("cameras");
  if (own.IsMap()) Overlay(merged, own);
  // On MQTT a member speaks as itself (its availability, will and owner
  // topics), not as the host name that every member on one machine shares.
  const YAML::Node id =
      member_root[kClusterSection] ? member_root[kClusterSection]["id"] : YAML::Node();
  // Runs after the overlay so that a gateway_id from either side wins. With id gw1 and an mqtt
  // section lacking the key, the result gains gateway_id: gw1; without an mqtt section nothing is
  // added.
  if (merged["mqtt"] && merged["mqtt"].IsMap() && !merged["mqtt"]["gateway_id"] && id &&
      id.IsScalar())
    merged["mqtt"]["gateway_id"] = id.Scalar();
  YAML::Emitter out;
  out << merged;
  return out.c_str();
}

// Keeps the order of the configuration; a camera without a pin gets "". The pin is read from the
// raw node and is not compared with the members that exist.
std::vector<CameraPlacement> Placements(const Config& config) {
  std::vector<CameraPlacement> placements;
  for (const auto& camera : config.cameras)
    placements.push_back({camera.name, ReadString(camera.node, kPinKey, "")});
  return placements;
}

}  // namespace kit::gateway::cluster
