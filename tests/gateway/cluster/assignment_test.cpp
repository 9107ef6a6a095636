// The pure pieces of the cluster: who serves which camera, the etcd address,
// the member's file merged into the cluster's configuration.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cluster/assignment.h"
#include "cluster/base64.h"
#include "cluster/cluster_settings.h"
#include "core/config.h"

namespace kit::gateway::cluster {
namespace {

// Checks the cluster's pure functions on literal inputs, with no etcd and no gateway running.
// Members and Assign build the live list and the camera-to-owner map, so the assignment tests can
// compare whole maps before and after the membership changes. The settings tests follow the path a
// configuration takes: MergeMemberConfig joins two YAML texts, ParseConfig reads the result, and
// ReadClusterSettings derives the member's own identity, URLs and etcd location from it.
std::vector<MemberInfo> Members(std::initializer_list<const char*> ids) {
  std::vector<MemberInfo> members;
  for (const char* id : ids) members.push_back({id, 1.0, "", ""});
  return members;
}

// Cameras are always cam0, cam1 and so on without a pin, so two calls with the same count have the
// same keys and at() cannot miss.
std::map<std::string, std::string> Assign(const std::vector<MemberInfo>& live, int cameras) {
  std::map<std::string, std::string> owner;
  for (int i = 0; i < cameras; ++i) {
    const std::string name = "cam" + std::to_string(i);
    owner[name] = ChooseOwner({name, ""}, live);
  }
  return owner;
}

// Ownership has to depend on which members live, not on their order: the last check lists them
// reversed and expects the identical map.
TEST(ClusterAssignment, SpreadsCamerasEvenlyAndMovesOnlyTheLostMembersOnes) {
  const auto three = Assign(Members({"gw1", "gw2", "gw3"}), 300);
  std::map<std::string, int> load;
  for (const auto& [camera, member] : three) load[member]++;
  // A member with no camera has no entry here, but the other two would then share 300 and one
  // would hold at least 150, over the upper bound.
  for (const auto& [member, count] : load) {
    EXPECT_GT(count, 70) << member;  // 100 each on average
    EXPECT_LT(count, 130) << member;
  }
  // gw2 leaves: its cameras spread over the others, no other camera moves.
  const auto two = Assign(Members({"gw1", "gw3"}), 300);
  std::map<std::string, int> taken;
  for (const auto& [camera, member] : three) {
    if (member == "gw2")
      taken[two.at(camera)]++;
    else
      EXPECT_EQ(two.at(camera), member) << camera;
  }
  // The bounds above leave gw2 with 71 to 129 cameras, so an even split hands each survivor
  // roughly 35 to 65. More than 25 allows for chance yet fails if one member takes nearly all.
  EXPECT_GT(taken["gw1"], 25);
  EXPECT_GT(taken["gw3"], 25);
  // ...and comes back: every camera returns to where it was.
  EXPECT_EQ(Assign(Members({"gw3", "gw2", "gw1"}), 300), three);
}

TEST(ClusterAssignment, PinsAndWeights) {
  auto live = Members({"gw1", "gw2", "gw3"});
  EXPECT_EQ(ChooseOwner({"door", "gw3"}, live), "gw3");
  // A pin to a member that is not live falls back to the unpinned choice instead of leaving the
  // camera unserved.
  EXPECT_EQ(ChooseOwner({"door", "gone"}, live), ChooseOwner({"door", ""}, live));
  EXPECT_EQ(ChooseOwner({"door", ""}, {}), "");

  // Weights 3, 1 and 0 give gw1 an expected 500 * 3/4 = 375 cameras; the bounds below are 45
  // either side.
  live[0].weight = 3;  // gw1 takes about 3/4 of the cameras
  live[2].weight = 0;  // gw3 takes none
  std::map<std::string, int> load;
  for (const auto& [camera, member] : Assign(live, 500)) load[member]++;
  EXPECT_GT(load["gw1"], 330);
  EXPECT_LT(load["gw1"], 420);
  EXPECT_EQ(load.count("gw3"), 0u);
}

TEST(ClusterSettings, EtcdUrls) {
  struct Case {
    const char* url;
    const char* endpoints;  // "host:port,..." or "" when refused
    const char* prefix;
  } cases[] = {
      {"etcd://10.0.0.5:2379/site", "10.0.0.5:2379", "/site"},
      {"etcd://a:1,b:2,c/x/y/", "a:1,b:2,c:2379", "/x/y"},
      {"etcd://127.0.0.9", "127.0.0.9:2379", "/vsgate"},
      {"http://10.0.0.5:2379/site", "", ""},
      {"etcd://:2379/site", "", ""},
      {"etcd://h:99999/site", "", ""},
      {"etcd://h/bad prefix", "", ""},
      {"etcd://h/a//b", "", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto location = ParseEtcdUrl(c.url, why);
    if (std::string(c.endpoints).empty()) {
      EXPECT_FALSE(location) << c.url;
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    // Has to be an ASSERT, since the lines below dereference location.
    ASSERT_TRUE(location) << c.url << ": " << why;
    std::string endpoints;
    for (const auto& e : location->endpoints)
      endpoints += (endpoints.empty() ? "" : ",") + e.text();
    EXPECT_EQ(endpoints, c.endpoints) << c.url;
    EXPECT_EQ(location->prefix, c.prefix) << c.url;
  }
}

TEST(ClusterSettings, Base64RoundTripsEveryByte) {
  std::string all;
  // Where char is signed, values from 128 up become negative, so this also covers sign extension
  // in the encoder.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 6 meet each remainder modulo 3, and so each amount of padding, at least twice.
  for (size_t n = 0; n < 7; ++n)
    EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, n))), all.substr(0, n));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  // In turn: a length that is no multiple of four, a character outside the alphabet, padding in
  // the middle, and padding alone.
  for (const char* bad : {"Zm9", "Zm9v!===", "Z=9v", "===="})
    EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(ClusterSettings, TheMembersKeysGoOverTheClustersAndItsCamerasStay) {
  const std::string cluster_text =
      "http:\n  listen: 10.9.9.9:1\n  tokens: [shared-token-1]\n"
      "cameras:\n  - name: door\n    address: 10.1.1.1\n    pin: gw2\n";
  const YAML::Node member = YAML::Load(
      "listen: 127.0.0.7\nhttp:\n  listen: \":8080\"\ncluster:\n  id: gw1\n  etcd: etcd://h/p\n");
  const Config merged =
      ParseConfig(MergeMemberConfig(cluster_text, member), {{kClusterSection}, {kPinKey}});
  // The host comes from the member's top-level listen and the port from its ":8080". The shared
  // token survives beside them, so http is merged key by key, not replaced whole.
  EXPECT_EQ(merged.http.listen.text(), "127.0.0.7:8080");
  EXPECT_EQ(merged.http.tokens, std::vector<std::string>{"shared-token-1"});
  ASSERT_EQ(merged.cameras.size(), 1u);
  EXPECT_EQ(Placements(merged).front().pin, "gw2");

  // The cluster's mqtt section names no gateway_id; the merge fills in the member's own id.
  const YAML::Node with_mqtt =
      YAML::Load(MergeMemberConfig("mqtt:\n  host: 10.0.0.9\n" + cluster_text, member));
  EXPECT_EQ(with_mqtt["mqtt"]["gateway_id"].Scalar(), "gw1");

  const ClusterSettings settings =
      ReadClusterSettings(merged, "", ListenAddress{"127.0.0.7", 8554});
  EXPECT_EQ(settings.self.id, "gw1");
  EXPECT_EQ(settings.self.http_url, "http://127.0.0.7:8080");
  EXPECT_EQ(settings.self.rtsp_url, "rtsp://127.0.0.7:8554");
  EXPECT_EQ(settings.etcd.prefix, "/p");
  // An etcd URL passed as an argument wins over the one in the file.
  EXPECT_EQ(ReadClusterSettings(merged, "etcd://other:1/q", std::nullopt).etcd.prefix, "/q");
  EXPECT_EQ(ReadClusterSettings(merged, "", std::nullopt).self.rtsp_url, "");
  // A member in HTTPS is advertised so, and asks the others trusting its CA.
  const Config secure = ParseConfig(
      "http:\n  tls: {certificate: /c.pem, key: /k.pem, ca: /ca.pem}\ncluster:\n  id: gw1\n  "
      "etcd: etcd://h\n",
      {{kClusterSection}, {kPinKey}});
  const ClusterSettings over_tls = ReadClusterSettings(secure, "", std::nullopt);
  EXPECT_EQ(over_tls.self.http_url, "https://127.0.0.1:8080");
  EXPECT_EQ(over_tls.members_ca, "/ca.pem");

  const Config everywhere = ParseConfig("listen: 0.0.0.0\ncluster:\n  id: gw1\n  etcd: etcd://h\n",
                                        {{kClusterSection}, {kPinKey}});
  EXPECT_THROW(ReadClusterSettings(everywhere, "", std::nullopt),
               ConfigError);  // whereto redirect?
  // The id has no default: leaving it out is an error.
  const Config no_id = ParseConfig("cluster:\n  etcd: etcd://h\n", {{kClusterSection}, {kPinKey}});
  EXPECT_THROW(ReadClusterSettings(no_id, "", std::nullopt), ConfigError);
}

}  // namespace
}  // namespace kit::gateway::cluster
