#include "recording/cluster_recordings.h"

#include <algorithm>

#include "http/member_requests.h"

namespace kit::gateway::recording {
namespace {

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
  const auto answers = AskOtherMembers(locator,
                                       "/api/cameras/" + camera + "/recordings?local=1&from=" +
                                           std::to_string(from_ms) + "&to=" + std::to_string(to_ms),
                                       authorization);
  for (const auto& answer : answers) {
    if (!answer.body) continue;
    for (auto [key, into] : {std::pair{"segments", &segments}, std::pair{"events", &events}}) {
      const auto list = answer.body->find(key);
      if (list == answer.body->end() || !list->is_array()) continue;
      for (auto item : *list) {
        if (!item.is_object() || !item.contains("id")) continue;
        item["member"] = answer.member.id;
        if (into == &segments)
          item["url"] = answer.member.http_url + "/api/recordings/" + item["id"].dump();
        into->push_back(std::move(item));
      }
    }
  }
  SortBy(segments, "start_ms");
  SortBy(events, "time_ms");
  return Silent(answers);
}

}  // namespace kit::gateway::recording
