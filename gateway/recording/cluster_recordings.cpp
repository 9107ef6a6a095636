#include "recording/cluster_recordings.h"

#include <httplib.h>

#include <algorithm>
#include <future>

namespace kit::gateway::recording {
namespace {

struct MemberList {
  RemoteMember member;
  bool answered = false;
  nlohmann::json segments = nlohmann::json::array();
  nlohmann::json events = nlohmann::json::array();
};

MemberList Ask(const RemoteMember& member, const std::string& path,
               const std::string& authorization) {
  MemberList list{member};
  httplib::Client client(member.http_url);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(2));
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  const auto reply = client.Get(path, headers);
  if (!reply || reply->status != 200) return list;
  const auto json = nlohmann::json::parse(reply->body, nullptr, false);
  if (!json.is_object()) return list;
  list.answered = true;
  for (const char* key : {"segments", "events"}) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_array()) continue;
    for (auto item : *it) {
      if (!item.is_object() || !item.contains("id")) continue;
      item["member"] = member.id;
      if (std::string(key) == "segments")
        item["url"] = member.http_url + "/api/recordings/" + item["id"].dump();
      (std::string(key) == "segments" ? list.segments : list.events).push_back(std::move(item));
    }
  }
  return list;
}

void SortBy(nlohmann::json& items, const char* key) {
  std::stable_sort(items.begin(), items.end(), [key](const auto& a, const auto& b) {
    return a.value(key, std::int64_t{0}) < b.value(key, std::int64_t{0});
  });
}

}  // namespace

std::vector<std::string> MergeClusterRecordings(const CameraLocator& locator,
                                                const std::string& camera, std::int64_t from_ms,
                                                std::int64_t to_ms,
                                                const std::string& authorization,
                                                nlohmann::json& segments, nlohmann::json& events) {
  const std::string path = "/api/cameras/" + camera + "/recordings?local=1&from=" +
                           std::to_string(from_ms) + "&to=" + std::to_string(to_ms);
  std::vector<std::future<MemberList>> asked;
  for (const auto& member : locator.Others())
    if (!member.http_url.empty())
      asked.push_back(std::async(std::launch::async, Ask, member, path, authorization));
  std::vector<std::string> missing;
  for (auto& answer : asked) {
    MemberList list = answer.get();
    if (!list.answered) {
      missing.push_back(list.member.id);
      continue;
    }
    for (auto& s : list.segments) segments.push_back(std::move(s));
    for (auto& e : list.events) events.push_back(std::move(e));
  }
  SortBy(segments, "start_ms");
  SortBy(events, "time_ms");
  return missing;
}

}  // namespace kit::gateway::recording
