/*
 * Feeds frames, sound, format changes and events through one queue per camera to a recorder
 * thread, and deletes old segments from a sweeper thread. The On* calls look the camera up and
 * push an item; the worker hands items to its recorder in that order. Recorders get callbacks into
 * the store to check for disk room, report errors and ask for a sweep. The sweeper wakes on such a
 * request or after the interval and removes index rows and files by the retention plan. Locks nest
 * one way: the worker map's first, then a worker's own.
 */
#include "recording/recording_store.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <deque>
#include <map>
#include <variant>

#include "core/log.h"
#include "kernel/thread_name.h"

namespace kit::gateway::recording {
namespace {

struct FrameItem {
  MediaFrame frame;
};
struct FormatItem {
  MediaFormat format;
};
struct EventItem {
  EventRow event;
  std::int64_t receive_us;
};
// Travels through the queue like a frame, so the recorder learns of the stop only after what came
// before it.
struct StoppedItem {};
using Item = std::variant<FrameItem, FormatItem, EventItem, StoppedItem>;

// When statvfs fails the answer is INT64_MAX, so a missing figure lets recording go on instead of
// reporting a full disk. Otherwise blocks times block size: 1,000 blocks of 4,096 bytes give
// 4,096,000.
std::int64_t FreeBytes(const std::filesystem::path& root) {
  struct statvfs fs {};
  if (statvfs(root.c_str(), &fs) != 0) return INT64_MAX;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

}  // namespace

// One camera's recorder and the thread that feeds it from its queue.
class RecordingStore::Worker {
 public:
  Worker(std::string camera, const CameraRecordingConfig& config, RecorderServices services,
         std::int64_t limit)
      : mode_(config.mode),
        limit_(limit),
        recorder_(camera, config, std::move(services)),
        thread_([this, name = camera + "/rec"] {
          kit::platform::NameThisThread(name);
          Run();
        }) {}

  // Stopping does not discard the queue: Run handles what is left before the join returns, so this
  // takes as long as the recorder needs for the backlog.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (auto* f = std::get_if<FrameItem>(&item)) {
        const auto size = static_cast<std::int64_t>(f->frame.data->size());
        // Frames after a gap cannot be decoded properly, so once one is dropped the rest go too
        // until a key frame. Sound blocks have key false and are dropped with them.
        if (skipping_ && !f->frame.key) {
          ++dropped_;
          return;
        }
        // The key frame itself must fit, or the skipping goes on. With a limit of 100 bytes and 90
        // queued, a frame of 20 is dropped; a key frame of 30 gets in once no more than 70 are
        // queued. Formats, events and stops are not held to the limit.
        skipping_ = queued_bytes_ + size > limit_;
        if (skipping_) {
          ++dropped_;
          return;
        }
        queued_bytes_ += size;
      }
      queue_.push_back(std::move(item));
    }
    wake_.notify_all();
  }

  // An empty queue is not enough: the last item has left it while the recorder still works on it,
  // which busy_ shows.
  void Drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

  RecorderStatus Status() {
    std::lock_guard lock(mutex_);
    return {mode_, counters_, dropped_};
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping, and everything handled
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (auto* f = std::get_if<FrameItem>(&item))
        queued_bytes_ -= static_cast<std::int64_t>(f->frame.data->size());
      busy_ = true;
      // Push and Status need not wait while the recorder works on the item.
      lock.unlock();
      Handle(item);
      lock.lock();
      busy_ = false;
      // Status reads this copy, since recorder_ belongs to this thread and is used without the
      // lock.
      counters_ = recorder_.counters();
      if (queue_.empty()) idle_.notify_all();
    }
  }

  void Handle(const Item& item) {
    if (const auto* f = std::get_if<FrameItem>(&item)) {
      recorder_.OnFrame(f->frame);
    } else if (const auto* s = std::get_if<FormatItem>(&item)) {
      recorder_.OnFormat(s->format);
    } else if (const auto* e = std::get_if<EventItem>(&item)) {
      recorder_.OnEvent(e->event, e->receive_us);
    } else {
      recorder_.OnStreamStopped();
    }
  }

  const RecordMode mode_;
  const std::int64_t limit_;
  CameraRecorder recorder_;  // the worker thread's alone
  std::mutex mutex_;         // the queue and the copies of the counters
  std::condition_variable wake_, idle_;
  std::deque<Item> queue_;
  std::int64_t queued_bytes_ = 0;
  std::int64_t dropped_ = 0;
  bool skipping_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  RecorderCounters counters_;
  std::thread thread_;  // last: starts once everything above is there
};

RecordingStore::RecordingStore(StoreConfig config) : config_(std::move(config)) {}

std::unique_ptr<RecordingStore> RecordingStore::Open(StoreConfig config, std::string& error) {
  if (config.index_file.empty()) {
    std::filesystem::path root = config.root.lexically_normal();
    // A trailing slash would put the index inside the folder: /data/rec/ has no file name, so its
    // parent /data/rec is taken and the index becomes /data/rec.sqlite3.
    if (!root.has_filename()) root = root.parent_path();
    config.index_file = root.string() + ".sqlite3";
  }
  if (!config.free_bytes) config.free_bytes = FreeBytes;
  std::error_code ec;
  std::filesystem::create_directories(config.root, ec);
  if (ec) {
    error = "cannot create the recording folder " + config.root.string() + ": " + ec.message();
    return nullptr;
  }
  std::unique_ptr<RecordingStore> store(new RecordingStore(std::move(config)));
  store->index_ = RecordingIndex::Open(store->config_.index_file, store->config_.root, error);
  if (!store->index_) return nullptr;
  // Started only once the index is open, because a sweep uses it unchecked. A store that fails
  // before this has no thread, hence the joinable() test in the destructor.
  store->sweeper_ = std::thread([s = store.get()] {
    kit::platform::NameThisThread("rec/sweep");
    s->SweepLoop();
  });
  return store;
}

// The sweeper goes first, then the workers, while the index and the locks that their callbacks use
// still exist. The map is emptied under its lock, but the workers are joined outside it.
RecordingStore::~RecordingStore() {
  {
    std::lock_guard lock(sweep_mutex_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  std::map<std::string, std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  workers.clear();  // each finishes its segment
}

void RecordingStore::set_error_hook(ErrorHook hook) {
  std::lock_guard lock(hook_mutex_);
  error_hook_ = std::move(hook);
}

void RecordingStore::ReportError(const std::string& camera, const std::string& error) {
  // The hook runs as a copy outside the lock, so a slow one does not hold up set_error_hook and
  // may even call it.
  ErrorHook hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = error_hook_;
  }
  if (hook) hook(camera, error);
  if (!error.empty()) RequestSweep();  // a full disk may have room again after the retention
}

bool RecordingStore::HasRoom(std::string& why) const {
  const std::int64_t free = config_.free_bytes(config_.root);
  if (free >= config_.min_free_bytes) return true;
  why = "disk full: " + std::to_string(free >> 20) + " MiB free in " + config_.root.string() +
        ", " + std::to_string(config_.min_free_bytes >> 20) + " MiB needed";
  return false;
}

void RecordingStore::AddCamera(const std::string& camera, const CameraRecordingConfig& config) {
  RecorderServices services;
  services.root = config_.root;
  services.index = index_.get();
  services.has_room = [this](std::string& why) { return HasRoom(why); };
  services.on_error = [this](const std::string& c, const std::string& e) { ReportError(c, e); };
  services.on_segment_closed = [this] { RequestSweep(); };
  auto worker =
      std::make_unique<Worker>(camera, config, std::move(services), config_.queue_limit_bytes);
  // Declared outside the locked block so that the replaced worker is joined after the map is
  // released; joining under the lock would hold up the other cameras' calls. For a new camera it
  // stays null.
  std::unique_ptr<Worker> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(workers_[camera]);
    workers_[camera] = std::move(worker);
  }
}

void RecordingStore::RemoveCamera(const std::string& camera) {
  std::unique_ptr<Worker> old;
  {
    std::lock_guard lock(mutex_);
    auto it = workers_.find(camera);
    if (it == workers_.end()) return;
    old = std::move(it->second);
    workers_.erase(it);
  }
}

void RecordingStore::OnStreamFormat(const std::string& camera, const MediaFormat& format) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end()) it->second->Push(FormatItem{format});
}

void RecordingStore::OnVideoFrame(const std::string& camera, MediaFrame frame) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end())
    it->second->Push(FrameItem{std::move(frame)});
}

void RecordingStore::OnAudioBlock(const std::string& camera, MediaFrame block) {
  block.audio = true;
  // Sound must not end a skip in Push; only a key frame may do that.
  block.key = false;
  OnVideoFrame(camera, std::move(block));
}

void RecordingStore::OnEvent(const std::string& camera, EventRow event, std::int64_t receive_us) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end()) {
    event.camera = camera;
    it->second->Push(EventItem{std::move(event), receive_us});
  }
}

void RecordingStore::OnStreamStopped(const std::string& camera) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end()) it->second->Push(StoppedItem{});
}

void RecordingStore::Drain() {
  // Holding the map lock keeps the On* calls from adding items while the queues are waited for one
  // after another.
  std::lock_guard lock(mutex_);
  for (auto& [name, worker] : workers_) worker->Drain();
}

void RecordingStore::set_retention(RetentionPolicy policy) {
  {
    std::lock_guard sweeping(sweeping_);
    config_.retention = std::move(policy);
  }
  RequestSweep();  // lowered limits apply at once, not a minute later
}

std::vector<std::int64_t> RecordingStore::Sweep(std::int64_t now_ms) {
  std::lock_guard sweeping(sweeping_);
  const std::vector<SegmentRow> rows = index_->AllSegments();
  const std::vector<std::int64_t> ids = PlanRetention(rows, config_.retention, now_ms);
  std::map<std::int64_t, const SegmentRow*> by_id;
  for (const SegmentRow& row : rows) by_id[row.id] = &row;
  std::vector<std::int64_t> removed;
  std::int64_t oldest_kept = INT64_MAX;
  std::int64_t bytes = 0;
  std::map<std::string, int> per_camera;
  for (const std::int64_t id : ids) {
    // The row goes first: a crash in between leaves a file the index does
    // not know, never a row without its file.
    if (!index_->RemoveSegment(id)) break;
    std::error_code ec;
    std::filesystem::remove(config_.root / by_id[id]->path, ec);
    removed.push_back(id);
    removed_bytes_ += by_id[id]->bytes;
    ++removed_segments_;
    bytes += by_id[id]->bytes;
    ++per_camera[by_id[id]->camera];
  }
  if (!removed.empty()) {
    std::string cameras;
    for (const auto& [camera, count] : per_camera)
      cameras += (cameras.empty() ? "" : ", ") + camera + " " + std::to_string(count);
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(bytes) / (1024 * 1024));
    LogInfo("recording", "retention removed " + std::to_string(removed.size()) + " segment" +
                             (removed.size() == 1 ? "" : "s") + " (" + mib + " MiB; " + cameras +
                             ")");
  }
  for (const SegmentRow& row : index_->AllSegments())
    oldest_kept = std::min(oldest_kept, row.start_ms);
  // Events older than every segment and than the longest age no longer show on any timeline.
  const auto& store = config_.retention.store;
  // With ages of 7 and 30 days, day 100 today and the oldest segment from day 60, events before
  // day 60 go; with no segments left the cutoff is day 70. Without an age limit no events are
  // removed.
  const std::int64_t age = std::max(store.max_age, store.event_age).count();
  if (age > 0) index_->RemoveEventsBefore(std::min(oldest_kept, now_ms - age));
  return removed;
}

void RecordingStore::RequestSweep() {
  {
    std::lock_guard lock(sweep_mutex_);
    // Requests made before the sweeper wakes merge into one sweep.
    sweep_requested_ = true;
  }
  sweep_wake_.notify_all();
}

void RecordingStore::SweepLoop() {
  std::unique_lock lock(sweep_mutex_);
  while (!stopping_) {
    sweep_wake_.wait_for(lock, config_.sweep_interval,
                         [this] { return stopping_ || sweep_requested_; });
    if (stopping_) break;
    // Cleared before the sweep, so a request made during it leads to another one.
    sweep_requested_ = false;
    lock.unlock();
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch());
    Sweep(now.count());
    lock.lock();
  }
}

std::map<std::string, RecorderStatus> RecordingStore::Status() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, RecorderStatus> status;
  for (const auto& [name, worker] : workers_) status[name] = worker->Status();
  return status;
}

}  // namespace kit::gateway::recording
