/*
 * Decodes each camera's frames on a thread of its own, started by a subscription and ended some
 * time after the last one goes, and hands the pictures to consumers and waiting callers. A frame
 * passes from OnVideoFrame through Offer into a queue; Run decodes it, calls the consumers, then
 * publishes it for Wait. The newest key frame is kept without a thread too, so a new subscriber or
 * KeptPicture has something to start from. Stream changes reach the thread through the same queue,
 * as items without a frame.
 */
#include "camera/picture_source.h"

#include <algorithm>

#include "camera/picture_decoder.h"
#include "kernel/thread_name.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kit::gateway {

// One camera's queue, decoder, thread and subscribers. mutex_ is not held while decoder_mutex_ or
// consumers_mutex_ is taken, so a slow decode or consumer does not hold up Offer, and the locks
// cannot wait on each other in a circle. Keep that when adding calls.
class PictureSources::Source {
 public:
  explicit Source(std::string camera) : camera_(std::move(camera)) {}
  ~Source() {
    {
      // Set under the lock, so the thread cannot check its condition, miss the flag and then sleep
      // through the notify.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& camera() const { return camera_; }

  void Add(PictureConsumer* consumer) {
    std::thread ended;  // a thread that ended on its own, joined outside the lock
    {
      std::lock_guard lock(mutex_);
      ++subscribers_;
      // False also after a thread that ended by itself. Its handle is still joinable then and has
      // to be moved out first: assigning over a joinable std::thread ends the program.
      if (!running_) {
        ended = std::move(thread_);
        Prime();
        running_ = true;
        ++starts_;
        thread_ = std::thread([this] {
          // Five bytes are left for the suffix, so a long camera name is cut and not the "/pict".
          kit::platform::NameThisThread(camera_.substr(0, kit::platform::kThreadNameBytes - 5) +
                                        "/pict");
          Run();
        });
      }
    }
    if (ended.joinable()) ended.join();
    if (consumer != nullptr) {
      std::lock_guard lock(consumers_mutex_);
      consumers_.push_back(consumer);
    }
  }

  // Waits for a consumer call in progress, since Deliver holds consumers_mutex_ throughout. Once
  // this returns the consumer gets no more calls and may be destroyed.
  void Remove(PictureConsumer* consumer, bool linger) {
    if (consumer != nullptr) {
      std::lock_guard lock(consumers_mutex_);
      std::erase(consumers_, consumer);
    }
    {
      std::lock_guard lock(mutex_);
      --subscribers_;
      // A subscription that does not linger leaves a deadline set by an earlier one as it is.
      if (linger)
        linger_until_ = std::max(linger_until_, std::chrono::steady_clock::now() + kLinger);
    }
    wake_.notify_all();
  }

  // woken_ stays set: from here on Wait looks once and returns without waiting, with a picture
  // only if one already fits.
  void Wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    picture_ready_.notify_all();
  }

  void Started(const CameraStream& stream) {
    {
      std::lock_guard lock(mutex_);
      stream_ = stream;
      // Prime and KeptPicture compare this count with opened_for_, so even a stream with the same
      // parameters as the last one opens the decoder anew.
      ++stream_number_;
      // Nothing of the stream before: its pictures may be of another size.
      key_frame_.reset();
      latest_.reset();
      latest_key_.reset();
      current_us_ = 0;
      Break(true);
    }
    wake_.notify_all();
  }

  // The key frame and the latest pictures stay, so KeptPicture can still answer after the camera
  // has gone.
  void Stopped() {
    {
      std::lock_guard lock(mutex_);
      Break(false);
    }
    wake_.notify_all();
  }

  void Offer(const VideoFrame& frame) {
    // The queue and key_frame_ outlive this call, so a frame that brings no shared block is
    // copied, before the lock is taken.
    auto block = frame.block
                     ? frame.block
                     : std::make_shared<const FrameBlock>(frame.data, frame.data + frame.size);
    {
      std::lock_guard lock(mutex_);
      // Comes before the running_ check, so the key frame is kept while nobody decodes. since_key_
      // later tells Prime whether the stream has moved on from it.
      if (frame.key) {
        key_frame_ = block;
        key_receive_us_ = frame.receive_us;
        since_key_ = 0;
      } else {
        ++since_key_;
      }
      if (!running_) return;
      // Frames between key frames build on earlier pictures, which the decoder lacks after a gap.
      if (need_key_ && !frame.key) return;
      if (queue_.size() >= kQueueLimit) {
        // Behind: start again at this key frame or the next.
        dropped_ += queue_.size();
        // Items without a block stay, so a pending reopen or break still happens. If this frame is
        // a key frame it is queued at once; otherwise it is dropped as well, and so are those
        // after it up to the next key frame.
        std::erase_if(queue_, [](const Item& item) { return item.block != nullptr; });
        need_key_ = !frame.key;
        if (need_key_) return;
      }
      need_key_ = false;
      queue_.push_back({std::move(block), frame.key, frame.receive_us, false, false, false});
      current_us_ = frame.receive_us;
    }
    wake_.notify_all();
  }

  // Only the latest picture and the latest key picture are looked at, so pictures in between can
  // be missed. With 12 the latest and 10 the latest key, a caller accepting any gets 12 and one
  // accepting only keys gets 10. `accept` runs under mutex_, so it must not call back into this
  // source. Null after the time runs out.
  PictureRef Wait(const std::function<bool(const Picture&)>& accept,
                  std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    PictureRef found;
    const auto look = [&] {
      for (const PictureRef& p : {latest_, latest_key_})
        if (p && (!found || p->number() > found->number()) && accept(*p)) found = p;
      return found != nullptr || stopping_ || woken_;
    };
    picture_ready_.wait_for(lock, wait, look);
    return found;
  }

  std::int64_t current_us() const {
    std::lock_guard lock(mutex_);
    return current_us_;
  }

  JpegRef Jpeg(const PictureRef& picture, int width, int quality, std::string& why) {
    return jpeg_.Encode(picture, width, quality, why);
  }

  Counters counters() const {
    std::lock_guard lock(mutex_);
    Counters c;
    c.camera = camera_;
    c.decoding = running_;
    c.subscribers = static_cast<std::size_t>(subscribers_);
    c.decoded = decoded_;
    c.broken = broken_;
    c.dropped = dropped_;
    c.starts = starts_;
    c.jpeg = jpeg_.counters();
    return c;
  }

  bool decoding() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  // Either a frame to decode or, with a null block, an order to reopen the decoder, to tell the
  // consumers of a break, or both. Prime reopens without a break, Stopped breaks without
  // reopening, and Started does both.
  struct Item {
    std::shared_ptr<const FrameBlock> block;  // null for a break
    bool key = false;
    std::int64_t receive_us = 0;
    bool restart = false;  // a break that opens the decoder for a new stream
    bool is_break = false;
    bool stale = false;  // a picture of the past, not for the consumers
  };

  // Under mutex_: what a (re)started decoder begins with.
  void Prime() {
    queue_.clear();
    // The decoder stays open from one run to the next while the stream
    // stays the same: a snapshot now and then opens nothing.
    if (opened_for_ != stream_number_) queue_.push_back({nullptr, false, 0, true, false, false});
    // The kept key frame gives a picture at once (unless its picture is
    // still the newest: then that is there already); the frames after it
    // were not kept, so unless it is the newest frame the decoder waits for
    // the next key frame.
    need_key_ = true;
    // The arrival time tells whether latest_ was decoded from the kept key frame.
    if (key_frame_ && latest_ && latest_->key() && latest_->receive_us() == key_receive_us_) {
      current_us_ = key_receive_us_;
    } else if (key_frame_) {
      // A picture older than the frames to come goes to the subscribers
      // that take the newest, not to the consumers of every picture in
      // order: they start with the next key frame, without a gap.
      need_key_ = since_key_ > 0;
      // With since_key_ at 0 the next frame follows directly on this one, so it goes to the
      // consumers and decoding carries on. With since_key_ at 3 three frames are missing: this
      // picture is marked stale, and frames are skipped until the next key frame.
      queue_.push_back({key_frame_, true, key_receive_us_, false, false, need_key_});
      current_us_ = key_receive_us_;
    }
  }

  // Under mutex_.
  void Break(bool restart) {
    need_key_ = true;
    if (!running_) return;
    // Waiting frames are discarded undecoded, which makes the break the next item the thread
    // takes.
    queue_.clear();
    queue_.push_back({nullptr, false, 0, restart, true, false});
  }

  void Deliver(const PictureRef& picture) {
    std::lock_guard lock(consumers_mutex_);
    // Runs under consumers_mutex_, so a consumer must not add or drop a consumer's subscription to
    // this camera from inside the call: it would wait for itself.
    for (PictureConsumer* consumer : consumers_) consumer->OnPicture(camera_, picture);
  }

  void DeliverBreak() {
    std::lock_guard lock(consumers_mutex_);
    for (PictureConsumer* consumer : consumers_) consumer->OnPictureBreak(camera_);
  }

  // Under decoder_mutex_ (the thread's and KeptPicture's decodes take
  // turns with one decoder).
  PictureRef DecodeOne(const std::shared_ptr<const FrameBlock>& block, bool key,
                       std::int64_t receive_us) {
    std::lock_guard decoding(decoder_mutex_);
    AVFrame* frame = decoder_.Decode(block->data(), block->size());
    // A frame without a picture uses up no number, so numbers run on without gaps in decoding
    // order.
    if (frame == nullptr) return nullptr;
    return std::make_shared<const Picture>(frame, ++numbers_, key, receive_us);
  }

 public:
  // While nobody decodes: the picture of the newest key frame, decoded
  // here once (no thread, no frame after it), or null when there is none
  // or the thread runs (its pictures are current).
  PictureRef KeptPicture() {
    std::unique_lock lock(mutex_);
    if (running_ || !key_frame_) return nullptr;
    if (latest_ && latest_->key() && latest_->receive_us() == key_receive_us_) return latest_;
    // Copied under the lock, because the decoding below goes on without it.
    const auto block = key_frame_;
    const std::int64_t receive_us = key_receive_us_;
    const bool reopen = opened_for_ != stream_number_;
    const CameraStream stream = stream_;
    if (reopen) opened_for_ = stream_number_;
    lock.unlock();
    if (reopen) {
      std::lock_guard decoding(decoder_mutex_);
      if (!decoder_.Open(stream)) decoder_.Close();
    }
    const PictureRef picture = DecodeOne(block, true, receive_us);
    lock.lock();
    if (!picture) {
      ++broken_;
      return nullptr;
    }
    ++decoded_;
    // A thread may have started while the lock was open and published a picture with a higher
    // number, which this one must not replace.
    if (!latest_ || latest_->number() < picture->number()) latest_ = picture;
    if (!latest_key_ || latest_key_->number() < picture->number()) latest_key_ = picture;
    picture_ready_.notify_all();
    return picture;
  }

 private:
  // Holds mutex_ except while it opens, decodes or calls consumers. This one thread does all the
  // consumer calls, so they come in queue order.
  void Run() {
    PictureDecoder& decoder = decoder_;
    std::unique_lock lock(mutex_);
    while (true) {
      const auto lingered = [&] {
        return subscribers_ == 0 && std::chrono::steady_clock::now() >= linger_until_;
      };
      const auto ready = [&] { return stopping_ || !queue_.empty() || lingered(); };
      // linger_until_ starts at the clock's epoch, so after a lone OnePicture the deadline has
      // already passed and the thread ends.
      if (subscribers_ == 0)
        wake_.wait_until(lock, linger_until_, ready);
      else
        wake_.wait(lock, ready);
      if (stopping_ || lingered()) break;
      if (queue_.empty()) continue;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.block == nullptr) {
        const CameraStream stream = stream_;
        // Noted in the same locked step as the copy of stream_, so number and stream belong
        // together. A Started during the Open below raises the number and queues its own restart.
        if (item.restart) opened_for_ = stream_number_;
        lock.unlock();
        if (item.restart) {
          std::lock_guard decoding(decoder_mutex_);
          // After a failed Open each Decode gives null and counts as broken, until a new stream
          // brings another Open.
          if (!decoder.Open(stream)) decoder.Close();
        }
        if (item.is_break) DeliverBreak();
        lock.lock();
        continue;
      }
      lock.unlock();
      const PictureRef picture = DecodeOne(item.block, item.key, item.receive_us);
      // Consumers get the picture before Wait can return it. A stale one skips them but still
      // becomes the latest.
      if (picture && !item.stale) Deliver(picture);
      lock.lock();
      if (!picture) {
        ++broken_;
        continue;
      }
      ++decoded_;
      latest_ = picture;
      if (picture->key()) latest_key_ = picture;
      picture_ready_.notify_all();
    }
    // The lock has been held since the decision to leave, so Add either finds a thread that will
    // serve it or starts a new one.
    running_ = false;
    queue_.clear();
  }

  const std::string camera_;
  PictureJpeg jpeg_;
  std::mutex decoder_mutex_;  // the decoder and numbers_
  PictureDecoder decoder_;    // kept between runs
  std::uint64_t numbers_ = 0;

  std::mutex consumers_mutex_;  // the consumers; held while they are called
  std::vector<PictureConsumer*> consumers_;

  mutable std::mutex mutex_;  // everything below but the thread
  std::condition_variable wake_, picture_ready_;
  CameraStream stream_;
  std::uint64_t stream_number_ = 0;              // streams started so far
  // No real stream has this number, so the first use opens the decoder.
  std::uint64_t opened_for_ = ~0ull;             // the stream the decoder is open for
  std::shared_ptr<const FrameBlock> key_frame_;  // the newest, kept while nobody decodes
  std::int64_t key_receive_us_ = 0;
  std::uint64_t since_key_ = 0;  // frames after it
  std::deque<Item> queue_;
  bool need_key_ = true;
  bool running_ = false;
  bool stopping_ = false;
  bool woken_ = false;
  int subscribers_ = 0;
  std::chrono::steady_clock::time_point linger_until_{};  // decoding goes on until then
  std::int64_t current_us_ = 0;
  PictureRef latest_, latest_key_;
  std::uint64_t decoded_ = 0, broken_ = 0, dropped_ = 0, starts_ = 0;
  std::thread thread_;
};

PictureSources::Subscription::Subscription(std::shared_ptr<Source> source,
                                           PictureConsumer* consumer, bool linger)
    : source_(std::move(source)), consumer_(consumer), linger_(linger) {}

// The shared source_ keeps the Source alive for this call even when PictureSources has gone first.
PictureSources::Subscription::~Subscription() { source_->Remove(consumer_, linger_); }

// Gives the newest picture past `after`, not the one right behind it: after 5 with 9 the latest,
// it returns 9.
PictureRef PictureSources::Subscription::Next(std::uint64_t after,
                                              std::chrono::milliseconds wait) const {
  return source_->Wait([after](const Picture& p) { return p.number() > after; }, wait);
}

PictureRef PictureSources::Subscription::Wait(const std::function<bool(const Picture&)>& accept,
                                              std::chrono::milliseconds wait) const {
  return source_->Wait(accept, wait);
}

std::int64_t PictureSources::Subscription::current_us() const { return source_->current_us(); }

JpegRef PictureSources::Jpeg(const std::string& camera, const PictureRef& picture, int width,
                             int quality, std::string& why) {
  const auto source = Find(camera);
  if (!source) {
    why = "no pictures of camera \"" + camera + "\"";
    return nullptr;
  }
  return source->Jpeg(picture, width, quality, why);
}

JpegRef PictureSources::Subscription::Jpeg(const PictureRef& picture, int width, int quality,
                                           std::string& why) const {
  return source_->Jpeg(picture, width, quality, why);
}

PictureSources::PictureSources() = default;
PictureSources::~PictureSources() = default;

std::shared_ptr<PictureSources::Source> PictureSources::Find(const std::string& camera) const {
  std::lock_guard lock(mutex_);
  auto it = sources_.find(camera);
  return it == sources_.end() ? nullptr : it->second;
}

std::unique_ptr<PictureSources::Subscription> PictureSources::Subscribe(const std::string& camera,
                                                                        PictureConsumer* consumer) {
  return Open(camera, consumer, true);
}

std::unique_ptr<PictureSources::Subscription> PictureSources::OnePicture(
    const std::string& camera) {
  return Open(camera, nullptr, false);
}

std::unique_ptr<PictureSources::Subscription> PictureSources::Open(const std::string& camera,
                                                                   PictureConsumer* consumer,
                                                                   bool linger) {
  std::shared_ptr<Source> source;
  {
    std::lock_guard lock(mutex_);
    auto& entry = sources_[camera];
    if (!entry) {
      entry = std::make_shared<Source>(camera);
      // A source first made here after WakeAll must not let its callers wait either.
      if (woken_) entry->Wake();
    }
    source = entry;
  }
  // Outside the map's lock, since Add may join an ended thread and other cameras should not wait
  // for that.
  source->Add(consumer);
  return std::unique_ptr<Subscription>(new Subscription(std::move(source), consumer, linger));
}

void PictureSources::WakeAll() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  for (auto& [camera, source] : sources_) source->Wake();
}

std::vector<PictureSources::Counters> PictureSources::counters() const {
  // The shared pointers are copied first, so the map is not locked while each source's own lock is
  // waited for.
  std::vector<std::shared_ptr<Source>> sources;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [camera, source] : sources_) sources.push_back(source);
  }
  std::vector<Counters> all;
  for (const auto& source : sources) all.push_back(source->counters());
  return all;
}

PictureRef PictureSources::KeptPicture(const std::string& camera) {
  const auto source = Find(camera);
  return source ? source->KeptPicture() : nullptr;
}

std::size_t PictureSources::decoding() const {
  std::size_t n = 0;
  for (const Counters& c : counters()) n += c.decoding ? 1 : 0;
  return n;
}

void PictureSources::OnStreamStarted(const std::string& camera, const CameraStream& stream) {
  std::shared_ptr<Source> source;
  {
    std::lock_guard lock(mutex_);
    auto& entry = sources_[camera];
    // Made without any subscriber too, so that key frames are kept from the stream's start.
    if (!entry) entry = std::make_shared<Source>(camera);
    source = entry;
  }
  source->Started(stream);
}

void PictureSources::OnVideoFrame(const std::string& camera, const VideoFrame& frame) {
  // Frames of a camera that has neither started a stream nor been subscribed to are ignored.
  if (const auto source = Find(camera)) source->Offer(frame);
}

void PictureSources::OnStreamStopped(const std::string& camera, short) {
  if (const auto source = Find(camera)) source->Stopped();
}

}  // namespace kit::gateway
