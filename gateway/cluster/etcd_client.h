#pragma once
// A small client of etcd's v3 API through its JSON gateway (HTTP POST of
// JSON to /v3/kv/..., /v3/lease/...): the few calls a cluster member needs.
// Keys and values are plain bytes here; the base64 of the wire stays inside.
//
// Each call tries the endpoints in turn, starting with the last one that
// answered, and gives up after one round; it never throws. A call made while
// another runs waits for it (one connection at a time per client).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kit::gateway::cluster {

struct EtcdEndpoint {
  std::string host;
  int port = 2379;
  std::string text() const { return host + ":" + std::to_string(port); }
};

struct EtcdKeyValue {
  std::string key;
  std::string value;
  std::int64_t create_revision = 0;
  std::int64_t mod_revision = 0;
  std::int64_t lease = 0;
};

struct EtcdRange {
  std::int64_t revision = 0;  // the store's revision when it answered
  std::vector<EtcdKeyValue> kvs;
};

struct EtcdLease {
  std::int64_t id = 0;
  std::chrono::seconds ttl{0};  // what etcd granted; 0 once it has expired
};

struct EtcdTimeouts {
  std::chrono::milliseconds connect{1000};
  std::chrono::milliseconds request{2000};
};

class EtcdClient {
 public:
  explicit EtcdClient(std::vector<EtcdEndpoint> endpoints, EtcdTimeouts timeouts = {});

  // Every key under `prefix`, in key order.
  std::optional<EtcdRange> RangePrefix(const std::string& prefix);
  std::optional<EtcdRange> Get(const std::string& key);
  bool Put(const std::string& key, const std::string& value, std::int64_t lease = 0);
  bool Delete(const std::string& key);

  // Creates `key` only if it does not exist: the key's create revision when
  // this call created it, 0 when it already existed; nullopt when etcd did
  // not answer.
  std::optional<std::int64_t> Create(const std::string& key, const std::string& value,
                                     std::int64_t lease);
  // Deletes `key` only while it still has `create_revision` (it is still the
  // key this member created): true when deleted.
  std::optional<bool> DeleteIfCreatedAt(const std::string& key, std::int64_t create_revision);

  std::optional<EtcdLease> GrantLease(std::chrono::seconds ttl);
  // One renewal; the lease's remaining TTL (0: it had expired).
  std::optional<EtcdLease> KeepAlive(std::int64_t lease);
  bool RevokeLease(std::int64_t lease);

  // No call runs past `deadline`: time-outs are cut to it and no further
  // endpoint is tried after it (a member must reach its fence in time even
  // while etcd hangs). The default is no deadline.
  void set_deadline(std::chrono::steady_clock::time_point deadline);

  // The endpoint that answered last, and the reason of the last failure.
  std::string last_error() const;
  std::uint64_t requests() const;

 private:
  // POSTs `body` to `path`; the answer's JSON text, or nullopt.
  std::optional<std::string> Call(const std::string& path, const std::string& body);

  std::vector<EtcdEndpoint> endpoints_;
  EtcdTimeouts timeouts_;
  mutable std::mutex mutex_;  // guards everything below and serialises calls
  std::size_t current_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::string last_error_;
  std::uint64_t requests_ = 0;
};

// etcd's range end for "every key starting with prefix".
std::string PrefixRangeEnd(const std::string& prefix);

}  // namespace kit::gateway::cluster
