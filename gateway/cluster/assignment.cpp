/*
 * Picks the member for a camera: a live pin wins outright, otherwise each member id is hashed with
 * the camera name into a weighted score and the highest takes it. Nothing but those strings and
 * weights goes in, so the order of the list does not matter.
 */
#include "cluster/assignment.h"

#include <cmath>
#include <cstdint>

namespace kit::gateway::cluster {
namespace {

std::uint64_t Fnv1a(const std::string& a, const std::string& b) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (unsigned char c : a) mix(c);
  // The zero byte marks where the first string ends, so "ab" + "c" and "a" + "bc" feed different
  // bytes.
  mix(0);
  for (unsigned char c : b) mix(c);
  // FNV alone spreads similar names poorly; a final avalanche step evens it.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Weighted rendezvous score: -weight / ln(u), u uniform in (0, 1).
double Score(const std::string& member, const std::string& camera, double weight) {
  // The top 53 bits fit a double exactly, and the half keeps u above 0 when they are all zero.
  const double u = (static_cast<double>(Fnv1a(member, camera) >> 11) + 0.5) / 9007199254740992.0;
  // At u = 0.5 a weight of 1 scores about 1.44 and a weight of 2 about 2.89.
  return -weight / std::log(u);
}

}  // namespace

std::string ChooseOwner(const CameraPlacement& camera, const std::vector<MemberInfo>& live) {
  if (!camera.pin.empty())
    for (const auto& member : live)
      if (member.id == camera.pin) return member.id;
  const MemberInfo* best = nullptr;
  double best_score = 0;
  for (const auto& member : live) {
    if (member.weight <= 0) continue;
    const double score = Score(member.id, camera.name, member.weight);
    if (!best || score > best_score || (score == best_score && member.id < best->id)) {
      best = &member;
      best_score = score;
    }
  }
  return best ? best->id : std::string();
}

}  // namespace kit::gateway::cluster
