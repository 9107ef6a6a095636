/*
 * Shares one encoder per camera among its consumers. Subscribe finds or creates the camera's
 * Channel, which takes decoded pictures and hands the encoded units to its consumers on the thread
 * that delivers the pictures. When the last subscription goes, the channel is just marked idle,
 * and a reaper thread removes it after the linger time. The streams' mutex_ guards the map and the
 * settings, while a channel has one mutex for its consumers and another for its counters.
 * Subscriptions refer back to the H264Streams and must be gone before it is destroyed.
 */
#include "h264/h264_streams.h"

#include <pthread.h>

#include <atomic>
#include <vector>

#include "camera/h264_encoder.h"
#include "core/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kit::gateway::h264 {
namespace {

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libavcodec's own lines (libx264's banner, a damaged frame) go to the log
// at debug level instead of standard error.
void LogLibav(void* object, int level, const char* format, va_list args) {
  // libav's levels rise with verbosity, so this keeps warnings and worse. Asking LogEnabled first
  // saves the formatting when debug lines are off.
  if (level > AV_LOG_WARNING || !LogEnabled("libav", LogLevel::Debug)) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
  LogDebug("libav", line);
}

}  // namespace

// One camera's encoder: it takes the camera's shared pictures and encodes
// each on the camera's picture thread, for every consumer at once.
class H264Streams::Channel : public PictureConsumer {
 public:
  Channel(std::string camera, H264EncoderSettings settings, PictureSources& pictures)
      : camera_(std::move(camera)), settings_(std::move(settings)) {
    // Subscribed in the body, once the members are built, because a picture may come on another
    // thread before the constructor returns.
    pictures_ = pictures.Subscribe(camera_, this);
  }

  // No picture reaches the channel once its subscription is gone.
  ~Channel() override { pictures_.reset(); }

  const std::string& camera() const { return camera_; }

  void Add(H264Consumer* consumer) {
    {
      std::lock_guard lock(consumers_mutex_);
      consumers_.push_back(consumer);
    }
    // Set after the consumer is in the list. The other way round, a picture in between could use
    // up the request and the newcomer would miss the IDR it needs to start.
    idr_requested_ = true;
  }

  // Returns the consumers left.
  std::size_t Remove(H264Consumer* consumer) {
    // Units are delivered under this mutex, so Remove waits for a delivery under way and the
    // consumer gets no call after it returns. For the same reason a consumer must not drop its
    // subscription from inside its own callback: the mutex is not recursive.
    std::lock_guard lock(consumers_mutex_);
    std::erase(consumers_, consumer);
    if (consumers_.empty()) idle_since_ = std::chrono::steady_clock::now();
    return consumers_.size();
  }

  bool Idle(std::chrono::steady_clock::time_point now, std::chrono::milliseconds linger) {
    std::lock_guard lock(consumers_mutex_);
    return consumers_.empty() && now - idle_since_ >= linger;
  }

  std::size_t consumers() {
    std::lock_guard lock(consumers_mutex_);
    return consumers_.size();
  }

  // Just sets an atomic flag, so it takes no lock and may be called from inside a consumer's
  // callback too.
  void RequestIdr() { idr_requested_ = true; }

  struct Counters {
    std::uint64_t frames_in = 0, encoded = 0, idrs = 0, failed = 0, bytes = 0;
    int kbit = 0;
    std::string codec;
  };
  Counters counters() {
    std::lock_guard lock(mutex_);
    return {frames_in_, encoded_, idrs_, failed_, bytes_, kbit_, codec_};
  }

  // The picture thread's: the encoder is its own.
  void OnPictureBreak(const std::string&) override {
    // With the encoder closed and the failure forgotten, the next picture opens it afresh, even at
    // a size that failed before.
    encoder_.Close();
    failed_open_ = false;
    std::lock_guard lock(consumers_mutex_);
    for (H264Consumer* consumer : consumers_) consumer->OnH264Break(camera_);
  }

  void OnPicture(const std::string&, const PictureRef& picture) override {
    {
      // Counted before Ready, so a picture that finds no encoder raises frames_in_ but neither
      // encoded_ nor failed_.
      std::lock_guard lock(mutex_);
      ++frames_in_;
    }
    if (!Ready(*picture)) return;
    // Requests made between two pictures merge into one IDR. The flag is cleared when a picture
    // that is not a key picture takes it, and it stays pending while Ready fails.
    const bool idr = picture->key() || idr_requested_.exchange(false);
    std::size_t bytes = 0;
    bool key = false;
    // bytes and key gather over the units of this picture, should it give more than one; the
    // counters are then updated once, under their own mutex.
    const bool encoded =
        encoder_.Encode(picture->frame(), idr, picture->receive_us(), [&](const EncodedUnit& e) {
          H264Unit unit;
          unit.data = e.data;
          unit.size = e.size;
          unit.key = e.key;
          unit.receive_us = picture->receive_us();
          unit.encoded_us = NowUs();
          unit.width = picture->width();
          unit.height = picture->height();
          bytes += e.size;
          key |= e.key;
          std::lock_guard lock(consumers_mutex_);
          for (H264Consumer* consumer : consumers_) consumer->OnH264Unit(camera_, unit);
        });
    std::lock_guard lock(mutex_);
    if (!encoded) {
      ++failed_;
      return;
    }
    ++encoded_;
    bytes_ += bytes;
    if (key) ++idrs_;
  }

 private:
  // The encoder open for the picture's size; false when it cannot be (said once).
  bool Ready(const Picture& picture) {
    if (encoder_.is_open() && width_ == picture.width() && height_ == picture.height()) return true;
    // A size that failed is not tried again for each picture. If 704x576 cannot be opened, one
    // error is logged and further 704x576 pictures return here; a picture of another size, or a
    // break, brings a new attempt.
    if (failed_open_ && width_ == picture.width() && height_ == picture.height()) return false;
    width_ = picture.width();
    height_ = picture.height();
    std::string why;
    failed_open_ = !encoder_.Open(width_, height_, settings_, why);
    if (failed_open_) {
      LogError("h264", camera_, why);
      return false;
    }
    // Open can succeed and still give a text in `why`, which is then logged as a warning.
    if (!why.empty()) LogWarning("h264", camera_, why);
    LogInfo("h264", camera_,
            "encoding " + std::to_string(width_) + "x" + std::to_string(height_) + " with " +
                encoder_.codec_name() + " at " + std::to_string(encoder_.kbit()) + " kbit/s");
    // The encoder belongs to the picture thread, while counters() runs on others, so they read
    // these copies under the mutex.
    std::lock_guard lock(mutex_);
    kbit_ = encoder_.kbit();
    codec_ = encoder_.codec_name();
    return true;
  }

  const std::string camera_;
  // Fixed for the channel's life, which is why a reload reaches a camera's encoder with its next
  // channel.
  const H264EncoderSettings settings_;
  std::atomic<bool> idr_requested_{false};

  std::mutex consumers_mutex_;  // the consumers; held while they are called
  std::vector<H264Consumer*> consumers_;
  // Has a meaning while consumers_ is empty; Remove sets it again when the last consumer leaves.
  std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();

  // The picture thread's own.
  H264Encoder encoder_;
  bool failed_open_ = false;
  int width_ = 0;
  int height_ = 0;

  std::mutex mutex_;  // the counters
  std::uint64_t frames_in_ = 0, encoded_ = 0, idrs_ = 0, failed_ = 0, bytes_ = 0;
  int kbit_ = 0;
  std::string codec_;

  std::unique_ptr<PictureSources::Subscription> pictures_;  // last: pictures come once all is there
};

H264Streams::Subscription::Subscription(H264Streams& owner, std::shared_ptr<Channel> channel,
                                        H264Consumer* consumer)
    : owner_(owner), channel_(std::move(channel)), consumer_(consumer) {}

H264Streams::Subscription::~Subscription() { owner_.Release(channel_, consumer_); }

void H264Streams::Subscription::RequestIdr() { channel_->RequestIdr(); }

// reaper_ is the last member declared, so its thread starts when the mutexes, the map and
// stopping_ already exist.
H264Streams::H264Streams(H264Settings settings, PictureSources& pictures)
    : pictures_(pictures), settings_(std::move(settings)), reaper_([this] {
        std::unique_lock lock(reaper_mutex_);
        // The wait ends early just for stopping_, otherwise it looks every 500 ms. With a linger
        // of 5 s an idle encoder therefore ends some 5 to 5.5 s after its last consumer left.
        while (!reaper_wake_.wait_for(lock, std::chrono::milliseconds(500),
                                      [this] { return stopping_; })) {
          // Reap runs unlocked so that the destructor can set stopping_ while channels are being
          // torn down.
          lock.unlock();
          Reap(false);
          lock.lock();
        }
      }) {
  // libav has one log callback for the whole process, so it is set once however many H264Streams
  // are made.
  static std::once_flag quiet_libav;
  std::call_once(quiet_libav, [] { av_log_set_callback(LogLibav); });
  pthread_setname_np(reaper_.native_handle(), "h264-reaper");
}

H264Streams::~H264Streams() {
  {
    std::lock_guard lock(reaper_mutex_);
    // Set under the mutex, or the reaper could check the flag, miss the notify and sleep on for a
    // full wait.
    stopping_ = true;
  }
  reaper_wake_.notify_all();
  reaper_.join();
  Reap(true);
}

void H264Streams::Reap(bool all) {
  std::vector<std::shared_ptr<Channel>> done;  // their threads end outside the lock
  const auto now = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      // Idle locks the channel's consumers while mutex_ is held, and so does Add in Subscribe. A
      // consumer that called Subscribe from its callback would take the two in the reverse order
      // and could deadlock.
      if (all || it->second->Idle(now, settings_.linger)) {
        done.push_back(std::move(it->second));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& channel : done)
    LogInfo("h264", channel->camera(), "encoder stopped, no consumer left");
}

std::unique_ptr<H264Subscription> H264Streams::Subscribe(const std::string& camera,
                                                         H264Consumer* consumer) {
  // Held from the lookup to Add, so that the reaper cannot remove an idle channel between the two
  // and two first subscribers cannot create two encoders.
  std::unique_lock lock(mutex_);
  auto& channel = channels_[camera];
  if (!channel) {
    channel = std::make_shared<Channel>(camera, settings_.For(camera), pictures_);
    ++started_[camera];
  }
  channel->Add(consumer);
  return std::unique_ptr<Subscription>(new Subscription(*this, channel, consumer));
}

void H264Streams::Release(const std::shared_ptr<Channel>& channel, H264Consumer* consumer) {
  // The channel stays in the map (and encoding) until the reaper finds it
  // idle for `linger`.
  channel->Remove(consumer);
}

void H264Streams::Configure(H264Settings settings) {
  std::unique_lock lock(mutex_);
  // Running channels keep the settings they were created with, but Reap reads linger from here, so
  // a new linger counts from its next pass for them as well.
  settings_ = std::move(settings);
}

std::size_t H264Streams::encoding() const {
  std::shared_lock lock(mutex_);
  return channels_.size();
}

void H264Streams::Metrics(MetricsWriter& m) const {
  // Copies let the lock go before the metrics are written, and the shared pointers keep a channel
  // alive if the reaper removes it meanwhile.
  std::vector<std::pair<std::string, std::shared_ptr<Channel>>> channels;
  std::map<std::string, std::uint64_t> started;
  {
    std::shared_lock lock(mutex_);
    channels.assign(channels_.begin(), channels_.end());
    started = started_;
  }
  // Walks started_, which loses no camera, rather than the channels: a camera whose encoder has
  // stopped still reports its total and a 0 for running.
  for (const auto& [camera, count] : started) {
    const MetricLabels labels = {{"camera", camera}};
    bool running = false;
    for (const auto& channel : channels) running |= channel.first == camera;
    m.Counter("vsgate_h264_encoders_started_total", "H.264 encoders started (one per demand).",
              double(count), labels);
    m.Gauge("vsgate_h264_encoders", "H.264 encoders running (one per camera at most).",
            running ? 1 : 0, labels);
  }
  std::map<std::string, PictureSources::Counters> pictures;
  for (const auto& c : pictures_.counters()) pictures[c.camera] = c;
  for (const auto& [camera, channel] : channels) {
    const MetricLabels labels = {{"camera", camera}};
    // These counts live in the channel, so they begin at 0 again with the camera's next encoder.
    const Channel::Counters c = channel->counters();
    const PictureSources::Counters& p = pictures[camera];
    m.Gauge("vsgate_h264_consumers", "Consumers sharing the camera's H.264 encoder.",
            double(channel->consumers()), labels);
    m.Gauge("vsgate_h264_kbit", "The bit rate the encoder was set to.", c.kbit, labels);
    m.Counter("vsgate_h264_frames_in_total", "Decoded pictures offered to the encoder.",
              double(c.frames_in), labels);
    m.Counter("vsgate_h264_frames_encoded_total", "Pictures encoded as H.264.", double(c.encoded),
              labels);
    m.Counter("vsgate_h264_idr_total", "IDR pictures encoded.", double(c.idrs), labels);
    // The encoder runs on the camera's picture thread: when it falls behind,
    // the picture source drops frames.
    m.Counter("vsgate_h264_frames_dropped_total",
              "Device frames the camera's decoder dropped because it fell behind.",
              double(p.dropped), labels);
    m.Counter("vsgate_h264_frames_broken_total",
              "Device frames that gave no picture, and pictures the encoder failed on.",
              double(p.broken + c.failed), labels);
    m.Counter("vsgate_h264_bytes_total", "H.264 bytes encoded.", double(c.bytes), labels);
  }
}

}  // namespace kit::gateway::h264
