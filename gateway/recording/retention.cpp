/*
 * Works out which segments have to go and can carry that out on a store. PlanRetention sorts the
 * segments oldest first, marks the expired ones, then trims each camera and last the whole store
 * to size, with one shared set so that a later step sees what earlier ones freed. ApplyRetention
 * removes the planned segments and then old events, and DescribeSweep turns its result into a line
 * of text.
 */
#include "recording/retention.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "recording/segment_store.h"

namespace kit::gateway::recording {
namespace {

// The store's ages fill in for those a camera leaves at zero, but its size does not: that one
// covers all cameras together and is applied separately at the end of PlanRetention.
RetentionLimits LimitsOf(const RetentionPolicy& policy, const std::string& camera) {
  RetentionLimits limits = policy.store;
  limits.max_bytes = 0;
  const auto it = policy.cameras.find(camera);
  if (it == policy.cameras.end()) return limits;
  if (it->second.max_age.count() > 0) limits.max_age = it->second.max_age;
  if (it->second.event_age.count() > 0) limits.event_age = it->second.event_age;
  limits.max_bytes = it->second.max_bytes;
  return limits;
}

// Age counts from the segment's end. With 7 days, and 30 for events, a segment that ended 10 days
// ago expires if plain and stays if it holds an event. Without a max_age nothing expires, whatever
// event_age says.
bool Expired(const SegmentRow& s, const RetentionLimits& limits, std::int64_t now_ms) {
  if (limits.max_age.count() <= 0 || s.end_ms >= now_ms - limits.max_age.count()) return false;
  if (s.events > 0 && limits.event_age > limits.max_age)
    return s.end_ms < now_ms - limits.event_age.count();
  return true;
}

// Removes the oldest removable segments among `pool` (plain ones before
// those holding events) until `total` is within `limit`.
void TrimToSize(std::vector<const SegmentRow*> pool, std::int64_t total, std::int64_t limit,
                std::set<std::int64_t>& removed) {
  if (limit <= 0 || total <= limit) return;
  // Stable, so each group stays oldest first. With a limit of 100, an old event segment of 40 and
  // plain ones of 50 and 30, the 50 goes and the remaining 70 fit.
  std::stable_partition(pool.begin(), pool.end(),
                        [](const SegmentRow* s) { return s->events == 0; });
  for (const SegmentRow* s : pool) {
    if (total <= limit) return;
    if (s->open || removed.count(s->id)) continue;
    removed.insert(s->id);
    total -= s->bytes;
  }
}

}  // namespace

std::vector<std::int64_t> PlanRetention(std::vector<SegmentRow> segments,
                                        const RetentionPolicy& policy, std::int64_t now_ms) {
  std::sort(segments.begin(), segments.end(), [](const SegmentRow& a, const SegmentRow& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.id < b.id;
  });
  std::set<std::int64_t> removed;
  std::map<std::string, std::vector<const SegmentRow*>> by_camera;
  for (const SegmentRow& s : segments) {
    if (!s.open && Expired(s, LimitsOf(policy, s.camera), now_ms)) removed.insert(s.id);
    by_camera[s.camera].push_back(&s);
  }
  auto remaining_bytes = [&](const std::vector<const SegmentRow*>& pool) {
    std::int64_t total = 0;
    for (const SegmentRow* s : pool)
      if (!removed.count(s->id)) total += s->bytes;
    return total;
  };
  for (const auto& [camera, pool] : by_camera) {
    TrimToSize(pool, remaining_bytes(pool), LimitsOf(policy, camera).max_bytes, removed);
  }
  std::vector<const SegmentRow*> all;
  for (const SegmentRow& s : segments) all.push_back(&s);
  TrimToSize(all, remaining_bytes(all), policy.store.max_bytes, removed);

  std::vector<std::int64_t> ids;
  // Walks the sorted segments because the set is ordered by id, not by age.
  for (const SegmentRow& s : segments)
    if (removed.count(s.id)) ids.push_back(s.id);
  return ids;
}

RetentionSweep ApplyRetention(SegmentStore& store, const RetentionPolicy& policy,
                              std::int64_t now_ms) {
  const std::vector<SegmentRow> rows = store.AllSegments();
  std::map<std::int64_t, const SegmentRow*> by_id;
  for (const SegmentRow& row : rows) by_id[row.id] = &row;
  RetentionSweep sweep;
  for (const std::int64_t id : PlanRetention(rows, policy, now_ms)) {
    const SegmentRow& row = *by_id[id];
    // Stops at the first refusal, so the result lists only what the store removed.
    if (!store.Remove(row)) break;
    sweep.removed.push_back(id);
    sweep.bytes += row.bytes;
    ++sweep.per_camera[row.camera];
  }
  std::int64_t oldest_kept = INT64_MAX;
  for (const SegmentRow& row : store.AllSegments())
    oldest_kept = std::min(oldest_kept, row.start_ms);
  // Events older than every segment and than the longest age no longer show on any timeline.
  const std::int64_t age = std::max(policy.store.max_age, policy.store.event_age).count();
  // With no segments left oldest_kept is still INT64_MAX, and the age alone sets the cutoff.
  if (age > 0) store.RemoveEventsBefore(std::min(oldest_kept, now_ms - age));
  return sweep;
}

std::string DescribeSweep(const RetentionSweep& sweep) {
  std::string cameras;
  for (const auto& [camera, count] : sweep.per_camera)
    cameras += (cameras.empty() ? "" : ", ") + camera + " " + std::to_string(count);
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(sweep.bytes) / (1024 * 1024));
  return "retention removed " + std::to_string(sweep.removed.size()) + " segment" +
         (sweep.removed.size() == 1 ? "" : "s") + " (" + mib + " MiB; " + cameras + ")";
}

}  // namespace kit::gateway::recording
