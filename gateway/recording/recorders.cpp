/*
 * Keeps recording work off the camera threads: a call from a camera finds its worker in a map and
 * queues an item, and the worker's own thread takes the items in order and hands them to the
 * recorder. A finished segment or a new error wakes one further thread, which applies the
 * retention to the store and otherwise runs at an interval. The map and the worker queues have
 * separate locks, taken in that order, and threads are joined after the map's lock is released.
 */
#include "recording/recorders.h"

#include <deque>
#include <map>
#include <variant>

#include "core/log.h"
#include "kernel/thread_name.h"

namespace kit::gateway::recording {
namespace {

// One queue carries all four kinds of item, so a format change, an event or a stop reaches the
// recorder in its place among the frames.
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
struct StoppedItem {};
using Item = std::variant<FrameItem, FormatItem, EventItem, StoppedItem>;

}  // namespace

// One camera's recorder and the thread that feeds it from its queue.
class Recorders::Worker {
 public:
  Worker(Recorders& owner, std::string camera, const CameraRecordingConfig& config,
         std::int64_t limit)
      : owner_(owner),
        mode_(config.mode),
        limit_(limit),
        recorder_(camera, config, *owner.store_),
        thread_([this, name = camera + "/rec"] {
          kit::platform::NameThisThread(name);
          Run();
        }) {}

  // Run leaves its loop only with the queue empty, so what was queued before the stop is still
  // recorded, and the join lasts as long as that work.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Queues an item without waiting for the recorder. The byte limit concerns frames and sound;
  // formats, events and stops are queued even while frames are being dropped.
  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (auto* f = std::get_if<FrameItem>(&item)) {
        const auto size = static_cast<std::int64_t>(f->frame.data->size());
        if (skipping_ && !f->frame.key) {
          ++dropped_;
          return;
        }
        // A key frame ends the skipping only if it fits. With a limit of 16777216 and 16700000
        // bytes queued, a frame of 100000 would make 16800000, so it is dropped, and so is what
        // follows until a key frame finds room: later frames build on the missing one.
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

  void Drain() {
    std::unique_lock lock(mutex_);
    // An item leaves the queue before it is handled, so an empty queue alone does not mean the
    // work is done; busy_ covers that gap.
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
      // Unlocked while the recorder and the error hook run, so that Push and Status do not wait
      // for them.
      lock.unlock();
      Handle(item);
      Report();
      lock.lock();
      busy_ = false;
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

  // What the item changed: an error or a recovery, a segment finished.
  void Report() {
    // Compares with what was last reported, so a lasting error is passed on once, and so is its
    // clearing.
    const RecorderCounters& now = recorder_.counters();
    if (now.error != reported_error_) {
      reported_error_ = now.error;
      owner_.ReportError(recorder_.camera(), now.error);
    }
    if (now.segments != reported_segments_) {
      reported_segments_ = now.segments;
      owner_.RequestSweep();
    }
  }

  Recorders& owner_;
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
  std::string reported_error_;          // the worker thread's alone, as
  std::int64_t reported_segments_ = 0;  // is the recorder
  std::thread thread_;                  // last: starts once everything above is there
};

Recorders::Recorders(std::shared_ptr<SegmentStore> store, RecordersConfig config)
    : store_(std::move(store)), config_(std::move(config)) {
  sweeper_ = std::thread([this] {
    kit::platform::NameThisThread("rec/sweep");
    SweepLoop();
  });
}

// The sweeper is joined first. Workers that finish after it may still call RequestSweep, which
// then just sets a flag on members that are still alive.
Recorders::~Recorders() {
  {
    std::lock_guard lock(sweep_mutex_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  sweeper_.join();
  std::map<std::string, std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  workers.clear();  // each finishes its segment
}

void Recorders::set_error_hook(ErrorHook hook) {
  std::lock_guard lock(hook_mutex_);
  error_hook_ = std::move(hook);
}

void Recorders::ReportError(const std::string& camera, const std::string& error) {
  // Copied so that the hook runs without the lock: it may take its time or set another hook. It is
  // called on the worker's thread.
  ErrorHook hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = error_hook_;
  }
  if (hook) hook(camera, error);
  if (!error.empty()) RequestSweep();  // a full disk may have room again after the retention
}

void Recorders::AddCamera(const std::string& camera, const CameraRecordingConfig& config) {
  // Built, with its thread started, before the map is locked. The replaced worker is destroyed
  // when old goes out of scope, after the unlock, because its join waits for its whole queue. For
  // a new camera old is null.
  auto worker = std::make_unique<Worker>(*this, camera, config, config_.queue_limit_bytes);
  std::unique_ptr<Worker> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(workers_[camera]);
    workers_[camera] = std::move(worker);
  }
}

void Recorders::RemoveCamera(const std::string& camera) {
  std::unique_ptr<Worker> old;
  {
    std::lock_guard lock(mutex_);
    auto it = workers_.find(camera);
    if (it == workers_.end()) return;
    old = std::move(it->second);
    workers_.erase(it);
  }
}

void Recorders::OnStreamFormat(const std::string& camera, const MediaFormat& format) {
  // The map stays locked during the push, so RemoveCamera cannot destroy the worker in between. An
  // item for an unknown camera is dropped.
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end()) it->second->Push(FormatItem{format});
}

void Recorders::OnVideoFrame(const std::string& camera, MediaFrame frame) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end())
    it->second->Push(FrameItem{std::move(frame)});
}

void Recorders::OnAudioBlock(const std::string& camera, MediaFrame block) {
  block.audio = true;
  // Sound must not pass for a key frame, or Push would end its skipping on it. Otherwise it shares
  // the frames' queue and byte limit.
  block.key = false;
  OnVideoFrame(camera, std::move(block));
}

void Recorders::OnEvent(const std::string& camera, EventRow event, std::int64_t receive_us) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end()) {
    event.camera = camera;
    it->second->Push(EventItem{std::move(event), receive_us});
  }
}

void Recorders::OnStreamStopped(const std::string& camera) {
  std::lock_guard lock(mutex_);
  if (auto it = workers_.find(camera); it != workers_.end()) it->second->Push(StoppedItem{});
}

void Recorders::Drain() {
  // Holds the map for the whole wait, so that no camera can queue more meanwhile.
  std::lock_guard lock(mutex_);
  for (auto& [name, worker] : workers_) worker->Drain();
}

void Recorders::set_retention(RetentionPolicy policy) {
  {
    std::lock_guard sweeping(sweeping_);
    config_.retention = std::move(policy);
  }
  RequestSweep();  // lowered limits apply at once, not a minute later
}

std::vector<std::int64_t> Recorders::Sweep(std::int64_t now_ms) {
  // The sweeper's thread and outside callers may both come here; the lock makes them take turns.
  std::lock_guard sweeping(sweeping_);
  const RetentionSweep sweep = ApplyRetention(*store_, config_.retention, now_ms);
  removed_segments_ += static_cast<std::int64_t>(sweep.removed.size());
  removed_bytes_ += static_cast<std::int64_t>(sweep.bytes);
  if (!sweep.removed.empty()) LogInfo("recording", DescribeSweep(sweep));
  return sweep.removed;
}

void Recorders::RequestSweep() {
  {
    std::lock_guard lock(sweep_mutex_);
    sweep_requested_ = true;
  }
  sweep_wake_.notify_all();
}

void Recorders::SweepLoop() {
  std::unique_lock lock(sweep_mutex_);
  while (!stopping_) {
    sweep_wake_.wait_for(lock, config_.sweep_interval,
                         [this] { return stopping_ || sweep_requested_; });
    if (stopping_) break;
    // Cleared before the sweep, so a request that arrives during it leads to another sweep at
    // once, while several requests before it count as one.
    sweep_requested_ = false;
    lock.unlock();
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch());
    Sweep(now.count());
    lock.lock();
  }
}

std::map<std::string, RecorderStatus> Recorders::Status() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, RecorderStatus> status;
  for (const auto& [name, worker] : workers_) status[name] = worker->Status();
  return status;
}

}  // namespace kit::gateway::recording
