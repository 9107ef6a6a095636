/*
 * Decodes cameras' frames into pictures for watchers, with one decoder and thread per watched
 * camera. Listener calls look the camera up under the map lock and hand the frame to its decoder,
 * which queues it under a lock of its own; the decoder's thread turns it into the one newest
 * picture that watchers wait for. Watches are counted per camera, and a reaper thread removes
 * decoders that have had none for kLinger. Where both locks are held, the map's is taken before
 * the decoder's.
 */
#include "web/live_view.h"

#include <deque>

#include "dib/dib_stride.h"
#include "kernel/thread_name.h"
#include "nuvadec.h"

namespace kit::gateway::web {
class LiveViews::Decoder {
 public:
  static constexpr std::size_t kQueueLimit = 50;

  Decoder()
      : thread_([this] {
          kit::platform::NameThisThread("live/decode");
          Run();
        }) {}
  // Frames still queued are dropped, but a decode already running is finished first, so the join
  // can take that long.
  ~Decoder() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // woken_ is never cleared, so later calls of Next don't wait either, though they still return a
  // picture newer than the one asked about.
  void Wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    picture_ready_.notify_all();
  }

  // Queued frames belong to the stream before, so they go, and the new one can only start at a key
  // frame. Run sees restart_ when that frame arrives.
  void Describe(const CameraStream& stream) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
    restart_ = true;
    queue_.clear();
    need_key_ = true;
  }

  void Offer(const VideoFrame& frame) {
    {
      std::lock_guard lock(mutex_);
      if (need_key_ && !frame.key) return;
      // With 50 frames waiting, a 51st that is a key frame becomes the only one queued; otherwise
      // it is dropped with them.
      if (queue_.size() >= kQueueLimit) {
        queue_.clear();  // behind: start again at the next key frame
        need_key_ = !frame.key;
        if (need_key_) return;
      }
      need_key_ = false;
      // Without a shared block the bytes are copied, so the queue never points into the caller's
      // buffer.
      queue_.push_back(
          frame.block ? frame.block
                      : std::make_shared<const FrameBlock>(frame.data, frame.data + frame.size));
    }
    wake_.notify_all();
  }

  // Gives the newest picture, not the following one: with after = 7 and sequence 10, the watcher
  // gets 10 and skips 8 and 9.
  std::optional<LivePicture> Next(std::uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    picture_ready_.wait_for(lock, wait,
                            [&] { return stopping_ || woken_ || picture_.sequence > after; });
    if (picture_.sequence <= after) return std::nullopt;
    return picture_;
  }

 private:
  void Run() {
    const NVD_Handle handle = NVD_CreateObject(0, 0);
    std::vector<std::uint8_t> output(NVD_PICTURE_BUFFER_SIZE);
    std::unique_lock lock(mutex_);
    CameraStream stream;
    bool ready = false;
    while (!stopping_) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      if (restart_) {
        // Run works on its own copy, so a Describe during a decode can't change the size that the
        // output is read with.
        stream = stream_;
        restart_ = false;
        ready = handle != 0 && stream.valid() &&
                NVD_Decoder_InitDecoder(handle, stream.width, stream.height, NVD_MODE_DIB24) == 1;
      }
      const std::shared_ptr<const FrameBlock> frame = std::move(queue_.front());
      queue_.pop_front();
      // The frame is already off the queue here, so a stream that can't be decoded still drains.
      if (!ready) continue;
      // Offer and Next go on during the decode; the local frame pointer keeps the bytes alive even
      // if Describe clears the queue.
      lock.unlock();
      const int result = NVD_Decoder_DecodeVideoFrame(handle, frame->data(),
                                                      static_cast<std::int32_t>(frame->size()),
                                                      output.data(), NVD_MODE_DIB24);
      lock.lock();
      if ((result & 0xFF) != NVD_RESULT_PICTURE) continue;
      const int stride = kit::platform::DibStride(stream.width);
      // Each picture gets a new buffer, since watchers may still hold the last one. Rows are
      // padded: 322 pixels take 966 bytes, stored as 968.
      picture_.bgr = std::make_shared<const std::vector<std::uint8_t>>(
          output.begin(), output.begin() + static_cast<std::ptrdiff_t>(stride) * stream.height);
      picture_.width = stream.width;
      picture_.height = stream.height;
      picture_.stride = stride;
      ++picture_.sequence;
      picture_ready_.notify_all();
    }
    lock.unlock();
    if (handle != 0) NVD_DestroyObject(0, handle);
  }

  std::mutex mutex_;  // everything below but the thread
  std::condition_variable wake_, picture_ready_;
  CameraStream stream_;
  bool restart_ = true;
  bool need_key_ = true;
  bool stopping_ = false;
  bool woken_ = false;  // watchers no longer wait
  std::deque<std::shared_ptr<const FrameBlock>> queue_;
  LivePicture picture_;
  std::thread thread_;  // last: starts when the rest is there
};

LiveViews::Watch::Watch(LiveViews& owner, std::string camera, std::shared_ptr<Decoder> decoder)
    : owner_(owner), camera_(std::move(camera)), decoder_(std::move(decoder)) {}

LiveViews::Watch::~Watch() { owner_.Release(camera_); }

std::optional<LivePicture> LiveViews::Watch::Next(std::uint64_t after,
                                                  std::chrono::milliseconds wait) {
  return decoder_->Next(after, wait);
}

LiveViews::LiveViews()
    : reaper_([this] {
        kit::platform::NameThisThread("live/reaper");
        std::unique_lock lock(reaper_mutex_);
        while (
            !reaper_wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
          lock.unlock();
          Reap();
          lock.lock();
        }
      }) {}

LiveViews::~LiveViews() {
  {
    std::lock_guard lock(reaper_mutex_);
    stopping_ = true;
  }
  reaper_wake_.notify_all();
  reaper_.join();
}

void LiveViews::Reap() {
  std::vector<std::shared_ptr<Decoder>> done;  // their threads end outside the lock
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  for (auto it = decoders_.begin(); it != decoders_.end();) {
    // Checked about once a second, so a decoder ends some five to six seconds after its last
    // watcher.
    if (it->second.watchers == 0 && now - it->second.idle_since >= kLinger) {
      done.push_back(std::move(it->second.decoder));
      it = decoders_.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
}

void LiveViews::WakeAll() {
  std::unique_lock lock(mutex_);
  // Kept for decoders that Open makes later, which are then woken from the start.
  woken_ = true;
  for (auto& [camera, entry] : decoders_) entry.decoder->Wake();
}

std::unique_ptr<LiveViews::Watch> LiveViews::Open(const std::string& camera) {
  std::unique_lock lock(mutex_);
  Entry& entry = decoders_[camera];
  if (!entry.decoder) {
    entry.decoder = std::make_shared<Decoder>();
    if (auto it = streams_.find(camera); it != streams_.end()) entry.decoder->Describe(it->second);
    if (woken_) entry.decoder->Wake();
  }
  ++entry.watchers;
  return std::unique_ptr<Watch>(new Watch(*this, camera, entry.decoder));
}

void LiveViews::Release(const std::string& camera) {
  std::unique_lock lock(mutex_);
  auto it = decoders_.find(camera);
  if (it != decoders_.end() && --it->second.watchers == 0)
    it->second.idle_since = std::chrono::steady_clock::now();
}

std::size_t LiveViews::decoding() const {
  std::shared_lock lock(mutex_);
  return decoders_.size();
}

void LiveViews::OnStreamStarted(const std::string& camera, const CameraStream& stream) {
  std::unique_lock lock(mutex_);
  streams_[camera] = stream;
  if (auto it = decoders_.find(camera); it != decoders_.end()) it->second.decoder->Describe(stream);
}

void LiveViews::OnVideoFrame(const std::string& camera, const VideoFrame& frame) {
  // Shared, so cameras don't hold each other up; a frame of a camera without a decoder is dropped
  // here.
  std::shared_lock lock(mutex_);
  auto it = decoders_.find(camera);
  if (it != decoders_.end()) it->second.decoder->Offer(frame);
}

void LiveViews::OnCameraRemoved(const std::string& camera) {
  std::unique_lock lock(mutex_);
  streams_.erase(camera);
}

}  // namespace kit::gateway::web
