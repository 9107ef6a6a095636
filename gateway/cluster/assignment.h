#pragma once
// Which member serves which camera: rendezvous (highest random weight)
// hashing over the live members, so that a member joining or leaving moves
// only the cameras it gains or held, and every member computes the same
// answer from the same list without talking to the others. Pure: no etcd,
// no clock.
#include <string>
#include <vector>

namespace kit::gateway::cluster {

struct MemberInfo {
  std::string id;
  double weight = 1.0;   // a member of weight 2 gets about twice the cameras
  std::string http_url;  // "http://10.0.0.1:8080", for redirects
  std::string rtsp_url;  // "rtsp://10.0.0.1:8554"
  bool operator==(const MemberInfo&) const = default;
};

struct CameraPlacement {
  std::string name;
  std::string pin;  // a member id that serves the camera whenever it is live; "" for none
};

// The member that should serve `camera` among `live` (empty: none). A pinned
// camera goes to its member while that member is live, else like the others.
std::string ChooseOwner(const CameraPlacement& camera, const std::vector<MemberInfo>& live);

}  // namespace kit::gateway::cluster
