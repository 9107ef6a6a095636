#pragma once
// Where a camera is served when this gateway does not serve it: another
// member of its cluster. The RTSP and HTTP sides redirect clients there, so
// that one URL per camera works whichever member serves it.
#include <optional>
#include <string>
#include <vector>

namespace kit::gateway {

// Another gateway of the cluster.
struct RemoteMember {
  std::string id;
  std::string http_url;  // "http://10.0.0.2:8080", no trailing slash
  std::string rtsp_url;  // "rtsp://10.0.0.2:8554"
};
using RemoteCamera = RemoteMember;  // the member that serves a camera

class CameraLocator {
 public:
  virtual ~CameraLocator() = default;
  // The member serving `camera` when it is another one; nullopt serves it
  // here (or answers that it is unknown). Any thread; returns at once.
  virtual std::optional<RemoteCamera> Locate(const std::string& camera) const = 0;
  // Every other live member, for what each keeps of its own (recordings).
  virtual std::vector<RemoteMember> Others() const = 0;
  // A file of CA certificates trusted in place of the system's store when
  // asking another member over HTTPS; "" for the store.
  virtual std::string members_ca() const { return ""; }
};

}  // namespace kit::gateway
