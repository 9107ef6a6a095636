/*
 * Speaks to etcd by posting JSON and reading JSON back. Each request method encodes its keys and
 * values, sends the body through Call and hands the answer to Parse, so a refused request, a lost
 * connection and an unreadable answer all come out as the same nullopt or false. Call holds the
 * mutex for the whole exchange, which protects the current endpoint, the deadline, the last error
 * and the counter, and makes concurrent callers queue. Methods with a third outcome, such as "the
 * key already existed" or "the lease has expired", return it as a value inside the optional.
 */
#include "cluster/etcd_client.h"

#include <httplib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cluster/base64.h"
#include "core/json_text.h"

namespace kit::gateway::cluster {
namespace {

using nlohmann::json;

// The gateway writes 64-bit integers as JSON strings ("revision": "12").
std::int64_t Int(const json& object, const char* key) {
  // A missing or unreadable number reads as 0, and callers build on that: GrantLease takes ID 0 as
  // a failure, and KeepAlive reports a lease without a TTL as expired.
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

std::optional<json> Parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  json parsed;
  std::string why;
  if (!ParseJsonText(*text, parsed, why) || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// An answer without "kvs" is a success with an empty list, which is how an absent key looks to the
// caller of Get. One entry that cannot be decoded fails the whole range, so a caller never takes a
// partial list for the full one.
std::optional<EtcdRange> ReadRange(const json& answer) {
  EtcdRange range;
  if (const auto header = answer.find("header"); header != answer.end())
    range.revision = Int(*header, "revision");
  if (const auto kvs = answer.find("kvs"); kvs != answer.end() && kvs->is_array()) {
    for (const auto& entry : *kvs) {
      EtcdKeyValue kv;
      auto key = Base64Decode(entry.value("key", ""));
      auto value = Base64Decode(entry.value("value", ""));
      if (!key || !value) return std::nullopt;
      kv.key = std::move(*key);
      kv.value = std::move(*value);
      kv.create_revision = Int(entry, "create_revision");
      kv.mod_revision = Int(entry, "mod_revision");
      kv.lease = Int(entry, "lease");
      range.kvs.push_back(std::move(kv));
    }
  }
  return range;
}

}  // namespace

// The end is exclusive, so the last byte is raised by one: "/gw/" gives "/gw0", as '0' follows
// '/'. A trailing 0xff cannot be raised and is dropped first: "a" followed by 0xff gives "b".
std::string PrefixRangeEnd(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(end.back());
    if (last < 0xff) {
      ++last;
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');  // every key
}

EtcdClient::EtcdClient(std::vector<EtcdEndpoint> endpoints, EtcdTimeouts timeouts)
    : endpoints_(std::move(endpoints)), timeouts_(timeouts) {}

std::optional<std::string> EtcdClient::Call(const std::string& path, const std::string& body) {
  std::lock_guard lock(mutex_);
  // The round is bounded by the number of endpoints, not by reaching the last one, because
  // current_ may start anywhere and wraps.
  for (std::size_t attempt = 0; attempt < endpoints_.size(); ++attempt) {
    const EtcdEndpoint& endpoint = endpoints_[current_];
    using std::chrono::milliseconds;
    // Worked out anew for each endpoint, since the one before has used up time. With 2500 ms left
    // and a first endpoint that takes 2000 ms to fail, the second gets 500 ms for each of its
    // time-outs instead of the default 1000 and 2000.
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) {
      last_error_ = "no time left before the lease's deadline";
      return std::nullopt;
    }
    httplib::Client client(endpoint.host, endpoint.port);
    client.set_connection_timeout(std::min(timeouts_.connect, left));
    client.set_read_timeout(std::min(timeouts_.request, left));
    client.set_write_timeout(std::min(timeouts_.request, left));
    ++requests_;
    auto result = client.Post(path, body, "application/json");
    // Returning without touching current_ is what makes the next call begin at this endpoint.
    if (result && result->status == 200) return result->body;
    last_error_ =
        endpoint.text() + ": " +
        (result ? "HTTP " + std::to_string(result->status) + " " + result->body.substr(0, 200)
                : httplib::to_string(result.error()));
    // Any status but 200 moves on as well, not just a failed connection. After a full round of
    // failures the index is back where it began.
    current_ = (current_ + 1) % endpoints_.size();
  }
  return std::nullopt;
}

std::optional<EtcdRange> EtcdClient::RangePrefix(const std::string& prefix) {
  const auto answer =
      Parse(Call("/v3/kv/range", json{{"key", Base64Encode(prefix)},
                                      {"range_end", Base64Encode(PrefixRangeEnd(prefix))}}
                                     .dump()));
  if (!answer) return std::nullopt;
  return ReadRange(*answer);
}

std::optional<EtcdRange> EtcdClient::Get(const std::string& key) {
  const auto answer = Parse(Call("/v3/kv/range", json{{"key", Base64Encode(key)}}.dump()));
  if (!answer) return std::nullopt;
  return ReadRange(*answer);
}

// Lease 0 means the key is bound to no lease and stays until it is deleted; the field is then left
// out of the request.
bool EtcdClient::Put(const std::string& key, const std::string& value, std::int64_t lease) {
  json request{{"key", Base64Encode(key)}, {"value", Base64Encode(value)}};
  if (lease != 0) request["lease"] = std::to_string(lease);
  return Parse(Call("/v3/kv/put", request.dump())).has_value();
}

// True means that etcd answered, not that the key existed: the count of deleted keys is not looked
// at.
bool EtcdClient::Delete(const std::string& key) {
  return Parse(Call("/v3/kv/deleterange", json{{"key", Base64Encode(key)}}.dump())).has_value();
}

std::optional<std::int64_t> EtcdClient::Create(const std::string& key, const std::string& value,
                                               std::int64_t lease) {
  json put{{"key", Base64Encode(key)}, {"value", Base64Encode(value)}};
  if (lease != 0) put["lease"] = std::to_string(lease);
  // A key that does not exist has create revision 0 in etcd, so the comparison holds only for an
  // absent key. Test and put are one transaction; with a Get followed by a Put, two members could
  // both believe they had created the key.
  const json request{
      {"compare",
       json::array({{{"key", Base64Encode(key)}, {"target", "CREATE"}, {"create_revision", "0"}}})},
      {"success", json::array({{{"request_put", put}}})}};
  const auto answer = Parse(Call("/v3/kv/txn", request.dump()));
  if (!answer) return std::nullopt;
  // A missing "succeeded" counts as false, so the key is then reported as already there.
  if (!answer->value("succeeded", false)) return 0;
  // The put is the transaction's only write: the key was created at the
  // revision the answer carries.
  const auto header = answer->find("header");
  return header == answer->end() ? 0 : Int(*header, "revision");
}

std::optional<bool> EtcdClient::DeleteIfCreatedAt(const std::string& key,
                                                  std::int64_t create_revision) {
  // Comparing the create revision protects a successor's key: if this member's key vanished at
  // revision 12 and another member created it again at 20, a delete for 12 does nothing and
  // returns false.
  const json request{
      {"compare", json::array({{{"key", Base64Encode(key)},
                                {"target", "CREATE"},
                                {"create_revision", std::to_string(create_revision)}}})},
      {"success", json::array({{{"request_delete_range", {{"key", Base64Encode(key)}}}}})}};
  const auto answer = Parse(Call("/v3/kv/txn", request.dump()));
  if (!answer) return std::nullopt;
  return answer->value("succeeded", false);
}

std::optional<EtcdLease> EtcdClient::GrantLease(std::chrono::seconds ttl) {
  const auto answer =
      Parse(Call("/v3/lease/grant", json{{"TTL", std::to_string(ttl.count())}}.dump()));
  if (!answer || Int(*answer, "ID") == 0) return std::nullopt;
  // The TTL is taken from the answer, as etcd may grant another one than was asked for.
  return EtcdLease{Int(*answer, "ID"), std::chrono::seconds(Int(*answer, "TTL"))};
}

std::optional<EtcdLease> EtcdClient::KeepAlive(std::int64_t lease) {
  // The gateway answers a one-message stream: {"result": {...}}.
  const auto answer =
      Parse(Call("/v3/lease/keepalive", json{{"ID", std::to_string(lease)}}.dump()));
  // Keep the two results apart: nullopt says nothing about the lease, which may still be alive,
  // while a TTL of 0 says that it is gone.
  if (!answer) return std::nullopt;
  const json& result = answer->contains("result") ? (*answer)["result"] : *answer;
  if (!result.is_object()) return std::nullopt;
  return EtcdLease{lease, std::chrono::seconds(Int(result, "TTL"))};
}

bool EtcdClient::RevokeLease(std::int64_t lease) {
  return Parse(Call("/v3/lease/revoke", json{{"ID", std::to_string(lease)}}.dump())).has_value();
}

// Waits for a running call to finish, so the new deadline holds from the next call on. It stays in
// force for every later call until it is replaced.
void EtcdClient::set_deadline(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  deadline_ = deadline;
}

std::string EtcdClient::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

std::uint64_t EtcdClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kit::gateway::cluster
