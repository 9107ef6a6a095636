#include "h264/h264_streams.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <vector>

#include "camera/h264_encoder.h"
#include "camera/mpeg4_pictures.h"
#include "core/log.h"

extern "C" {
#include <libavutil/frame.h>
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
  if (level > AV_LOG_WARNING || !LogEnabled(LogLevel::Debug)) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
  LogDebug("libav", line);
}

}  // namespace

class H264Streams::Channel {
 public:
  static constexpr std::size_t kQueueLimit = 50;

  Channel(std::string camera, H264EncoderSettings settings, const CameraStream* stream)
      : camera_(std::move(camera)), settings_(std::move(settings)) {
    if (stream != nullptr) Describe(*stream);
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), ("h264 " + camera_).substr(0, 15).c_str());
  }

  ~Channel() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  const std::string& camera() const { return camera_; }

  void Add(H264Consumer* consumer) {
    {
      std::lock_guard lock(consumers_mutex_);
      consumers_.push_back(consumer);
    }
    idr_requested_ = true;
  }

  // Returns the consumers left.
  std::size_t Remove(H264Consumer* consumer) {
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

  void RequestIdr() { idr_requested_ = true; }

  void Describe(const CameraStream& stream) {
    {
      std::lock_guard lock(mutex_);
      stream_ = stream;
      restart_ = true;
      queue_.clear();
      need_key_ = true;
      break_pending_ = true;
    }
    wake_.notify_all();
  }

  void Stopped() {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      need_key_ = true;
      break_pending_ = true;
    }
    wake_.notify_all();
  }

  void Offer(const VideoFrame& frame) {
    {
      std::lock_guard lock(mutex_);
      ++frames_in_;
      if (need_key_ && !frame.key) return;
      if (queue_.size() >= kQueueLimit) {
        // Behind: start again at the next key frame.
        dropped_ += queue_.size();
        queue_.clear();
        need_key_ = !frame.key;
        if (need_key_) return;
      }
      need_key_ = false;
      queue_.push_back({std::vector<std::uint8_t>(frame.data, frame.data + frame.size), frame.key,
                        frame.receive_us});
    }
    wake_.notify_all();
  }

  struct Counters {
    std::uint64_t frames_in = 0, encoded = 0, idrs = 0, dropped = 0, broken = 0, bytes = 0;
    int kbit = 0;
    std::string codec;
  };
  Counters counters() {
    std::lock_guard lock(mutex_);
    return {frames_in_, encoded_, idrs_, dropped_, broken_, bytes_, kbit_, codec_};
  }

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;
    bool key = false;
    std::int64_t receive_us = 0;
  };

  void Deliver(const H264Unit& unit) {
    std::lock_guard lock(consumers_mutex_);
    for (H264Consumer* consumer : consumers_) consumer->OnH264Unit(camera_, unit);
  }

  void Break() {
    std::lock_guard lock(consumers_mutex_);
    for (H264Consumer* consumer : consumers_) consumer->OnH264Break(camera_);
  }

  void Run() {
    Mpeg4Pictures pictures;
    H264Encoder encoder;
    bool failed = false;  // the encoder did not open for this stream: said once
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait(lock, [this] { return stopping_ || break_pending_ || !queue_.empty(); });
      if (stopping_) break;
      if (break_pending_) {
        break_pending_ = false;
        lock.unlock();
        Break();
        lock.lock();
        continue;
      }
      if (restart_) {
        restart_ = false;
        failed = false;
        if (!pictures.Open(stream_))
          LogWarning(camera_, "h264: the camera's video cannot be decoded");
        encoder.Close();
      }
      Frame frame = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const AVFrame* picture = pictures.Decode(frame.bytes.data(), frame.bytes.size(), frame.key);
      bool encoded = false;
      if (picture != nullptr && !failed) {
        if (!encoder.is_open() || encoder_width_ != picture->width ||
            encoder_height_ != picture->height) {
          std::string why;
          failed = !encoder.Open(picture->width, picture->height, settings_, why);
          encoder_width_ = picture->width;
          encoder_height_ = picture->height;
          if (failed) {
            LogError(camera_, "h264: " + why);
          } else {
            if (!why.empty()) LogWarning(camera_, "h264: " + why);
            LogInfo(camera_, "h264: encoding " + std::to_string(picture->width) + "x" +
                                 std::to_string(picture->height) + " with " + encoder.codec_name() +
                                 " at " + std::to_string(encoder.kbit()) + " kbit/s");
            std::lock_guard counters(mutex_);
            kbit_ = encoder.kbit();
            codec_ = encoder.codec_name();
          }
        }
        if (!failed) {
          const bool idr = frame.key || idr_requested_.exchange(false);
          std::size_t bytes = 0;
          bool key = false;
          encoded = encoder.Encode(*picture, idr, frame.receive_us, [&](const EncodedUnit& e) {
            H264Unit unit;
            unit.data = e.data;
            unit.size = e.size;
            unit.key = e.key;
            unit.receive_us = frame.receive_us;
            unit.encoded_us = NowUs();
            unit.width = picture->width;
            unit.height = picture->height;
            bytes += e.size;
            key |= e.key;
            Deliver(unit);
          });
          lock.lock();
          if (encoded) {
            ++encoded_;
            bytes_ += bytes;
            if (key) ++idrs_;
          }
          lock.unlock();
        }
      }
      lock.lock();
      if (!encoded) ++broken_;
    }
  }

  const std::string camera_;
  const H264EncoderSettings settings_;
  std::atomic<bool> idr_requested_{false};

  std::mutex consumers_mutex_;  // the consumers; held while they are called
  std::vector<H264Consumer*> consumers_;
  std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();

  std::mutex mutex_;  // everything below but the thread
  std::condition_variable wake_;
  CameraStream stream_;
  std::deque<Frame> queue_;
  bool restart_ = false;
  bool need_key_ = true;
  bool break_pending_ = false;
  bool stopping_ = false;
  std::uint64_t frames_in_ = 0, encoded_ = 0, idrs_ = 0, dropped_ = 0, broken_ = 0, bytes_ = 0;
  int kbit_ = 0;
  std::string codec_;
  int encoder_width_ = 0;  // the encoder thread's own
  int encoder_height_ = 0;
  std::thread thread_;  // last: starts when the rest is there
};

H264Streams::Subscription::Subscription(H264Streams& owner, std::shared_ptr<Channel> channel,
                                        H264Consumer* consumer)
    : owner_(owner), channel_(std::move(channel)), consumer_(consumer) {}

H264Streams::Subscription::~Subscription() { owner_.Release(channel_, consumer_); }

void H264Streams::Subscription::RequestIdr() { channel_->RequestIdr(); }

H264Streams::H264Streams(H264Settings settings)
    : settings_(std::move(settings)), reaper_([this] {
        std::unique_lock lock(reaper_mutex_);
        while (!reaper_wake_.wait_for(lock, std::chrono::milliseconds(500),
                                      [this] { return stopping_; })) {
          lock.unlock();
          Reap(false);
          lock.lock();
        }
      }) {
  static std::once_flag quiet_libav;
  std::call_once(quiet_libav, [] { av_log_set_callback(LogLibav); });
  pthread_setname_np(reaper_.native_handle(), "h264-reaper");
}

H264Streams::~H264Streams() {
  {
    std::lock_guard lock(reaper_mutex_);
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
      if (all || it->second->Idle(now, settings_.linger)) {
        done.push_back(std::move(it->second));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& channel : done) LogInfo(channel->camera(), "h264: encoder stopped, no consumer left");
}

std::unique_ptr<H264Subscription> H264Streams::Subscribe(const std::string& camera,
                                                         H264Consumer* consumer) {
  std::unique_lock lock(mutex_);
  auto& channel = channels_[camera];
  if (!channel) {
    auto stream = streams_.find(camera);
    channel = std::make_shared<Channel>(camera, settings_.For(camera),
                                        stream == streams_.end() ? nullptr : &stream->second);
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
  settings_ = std::move(settings);
}

std::size_t H264Streams::encoding() const {
  std::shared_lock lock(mutex_);
  return channels_.size();
}

void H264Streams::OnStreamStarted(const std::string& camera, const CameraStream& stream) {
  std::unique_lock lock(mutex_);
  streams_[camera] = stream;
  if (auto it = channels_.find(camera); it != channels_.end()) it->second->Describe(stream);
}

void H264Streams::OnVideoFrame(const std::string& camera, const VideoFrame& frame) {
  std::shared_lock lock(mutex_);
  if (auto it = channels_.find(camera); it != channels_.end()) it->second->Offer(frame);
}

void H264Streams::OnStreamStopped(const std::string& camera, short) {
  std::unique_lock lock(mutex_);
  streams_.erase(camera);
  if (auto it = channels_.find(camera); it != channels_.end()) it->second->Stopped();
}

void H264Streams::OnCameraRemoved(const std::string& camera) {
  std::unique_lock lock(mutex_);
  streams_.erase(camera);
  if (auto it = channels_.find(camera); it != channels_.end()) it->second->Stopped();
}

void H264Streams::Metrics(MetricsWriter& m) const {
  std::vector<std::pair<std::string, std::shared_ptr<Channel>>> channels;
  std::map<std::string, std::uint64_t> started;
  {
    std::shared_lock lock(mutex_);
    channels.assign(channels_.begin(), channels_.end());
    started = started_;
  }
  for (const auto& [camera, count] : started) {
    const MetricLabels labels = {{"camera", camera}};
    bool running = false;
    for (const auto& channel : channels) running |= channel.first == camera;
    m.Counter("vsgate_h264_encoders_started_total", "H.264 encoders started (one per demand).",
              double(count), labels);
    m.Gauge("vsgate_h264_encoders", "H.264 encoders running (one per camera at most).",
            running ? 1 : 0, labels);
  }
  for (const auto& [camera, channel] : channels) {
    const MetricLabels labels = {{"camera", camera}};
    const Channel::Counters c = channel->counters();
    m.Gauge("vsgate_h264_consumers", "Consumers sharing the camera's H.264 encoder.",
            double(channel->consumers()), labels);
    m.Gauge("vsgate_h264_kbit", "The bit rate the encoder was set to.", c.kbit, labels);
    m.Counter("vsgate_h264_frames_in_total", "Device frames offered to the encoder.",
              double(c.frames_in), labels);
    m.Counter("vsgate_h264_frames_encoded_total", "Pictures encoded as H.264.", double(c.encoded),
              labels);
    m.Counter("vsgate_h264_idr_total", "IDR pictures encoded.", double(c.idrs), labels);
    m.Counter("vsgate_h264_frames_dropped_total",
              "Device frames dropped because the encoder fell behind.", double(c.dropped), labels);
    m.Counter("vsgate_h264_frames_broken_total", "Device frames that gave no picture.",
              double(c.broken), labels);
    m.Counter("vsgate_h264_bytes_total", "H.264 bytes encoded.", double(c.bytes), labels);
  }
}

}  // namespace kit::gateway::h264
