/*
 * Sends one GET to several cluster members in parallel and gathers the replies. Each request runs
 * in its own thread, and a failure of any kind is kept as an answer without a body, which Silent
 * later turns into a list of ids.
 */
#include "http/member_requests.h"

#include <httplib.h>

#include <chrono>
#include <future>

namespace kit::gateway {
namespace {

MemberAnswer Ask(const RemoteMember& member, const std::string& path,
                 const std::string& authorization, const std::string& ca) {
  MemberAnswer answer{member, std::nullopt};
  // An https:// member's certificate is verified (the request carries the
  // client's credentials): against the given CAs, else the system's store.
  httplib::Client client(member.http_url);
  if (!ca.empty()) client.set_ca_cert_path(ca.c_str());
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(2));
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  const auto reply = client.Get(path, headers);
  if (!reply || reply->status != 200) return answer;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so it
  // ends up as no answer, as an array or a bare number does.
  auto json = nlohmann::json::parse(reply->body, nullptr, false);
  if (json.is_object()) answer.body = std::move(json);
  return answer;
}

}  // namespace

std::vector<MemberAnswer> AskOtherMembers(const CameraLocator& locator, const std::string& path,
                                          const std::string& authorization) {
  std::vector<std::future<MemberAnswer>> asked;
  for (const auto& member : locator.Others())
    if (!member.http_url.empty())
      asked.push_back(
          std::async(std::launch::async, Ask, member, path, authorization, locator.members_ca()));
  std::vector<MemberAnswer> answers;
  // Collected in the order asked, whichever member replies first; the total wait is that of the
  // slowest, not the sum.
  for (auto& a : asked) answers.push_back(a.get());
  return answers;
}

// A member without an http_url was not asked, so it is not listed here.
std::vector<std::string> Silent(const std::vector<MemberAnswer>& answers) {
  std::vector<std::string> silent;
  for (const auto& a : answers)
    if (!a.body) silent.push_back(a.member.id);
  return silent;
}

}  // namespace kit::gateway
