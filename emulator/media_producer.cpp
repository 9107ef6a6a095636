/*
 * Draws, encodes and paces a test picture with audio, and fans the result out to stream
 * connections. MediaHub::Join finds or creates the producer for the current description and wraps
 * it in a Subscription, which attaches itself. From then on the producer's thread loops in Run and
 * offers items to the attached queues, while Next takes them out on the connection's side.
 * Key-frame requests travel back through one atomic flag. Locks nest producer first, subscription
 * second, so code holding a Subscription's mutex must not take the producer's.
 */
#include "emulator/media_producer.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "emulator/audio_source.h"
#include "emulator/packetizer.h"
#include "emulator/resolution.h"
#include "emulator/test_pattern.h"
#include "emulator/video_encoder.h"

namespace emulator {
namespace {

// Bits per second of each CBR setting; 0 leaves the rate to "compression".
constexpr long kCbrRates[] = {0,       128000,  256000,  384000, 512000,
                              1048000, 1536000, 2048000, 3000000};
constexpr long kD1Pixels = 720L * 576L;
// A connection more than this many items behind starts over at a key frame.
constexpr size_t kMaxBacklog = 400;

// A CBR index of 1 to 8 picks a table entry; 0 or an index outside the table falls back to
// compression. Compression 128 gives quality 0.5, so a 720 by 576 picture gets 100000 + 3900000 *
// 0.25 = 1075000 bits per second.
long BitRateFor(int cbr, int compression, int width, int height) {
  if (cbr > 0 && cbr < static_cast<int>(std::size(kCbrRates))) return kCbrRates[cbr];
  // Compression 0 asks for the most bits, 255 for the fewest; scaled by area.
  double quality = (256.0 - compression) / 256.0;
  double rate =
      (100000.0 + 3900000.0 * quality * quality) * static_cast<double>(width) * height / kD1Pixels;
  // Small pictures reach this floor: at compression 255, a quarter of the D1 area would come to
  // only about 25000.
  return rate < 64000 ? 64000 : static_cast<long>(rate);
}

std::string ClockText(std::chrono::system_clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

// The settings a running producer follows; comparing them lets Run ignore version changes caused
// by other keys.
struct MediaProducer::LiveSettings {
  int frame_rate = 30;
  int key_interval = 30;
  int cbr = 0;
  int compression = 128;
  bool audio = true;
  bool operator==(const LiveSettings&) const = default;
};

Subscription::Subscription(std::shared_ptr<MediaProducer> producer)
    : producer_(std::move(producer)) {
  producer_->Attach(this);
}

// Detach waits for the producer's mutex, so no Offer can still be using this object when its
// members go. Releasing producer_ afterwards may drop the last reference, which stops and joins
// the producer's thread.
Subscription::~Subscription() { producer_->Detach(this); }

const std::string& Subscription::headers() const { return producer_->headers(); }
const StreamDescription& Subscription::description() const { return producer_->description(); }

bool Subscription::Next(MediaItem& item, int ms) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue_.empty(); }))
    return false;
  item = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void Subscription::Restart() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  need_key_ = true;
  producer_->RequestKeyFrame();
}

// Audio passes even while video waits for a key frame. On overflow the new item is dropped along
// with the queue, even if it is a key frame, so video resumes at a later one.
void Subscription::Offer(const MediaItem& item) {
  {
    std::lock_guard lock(mutex_);
    if (!item.audio) {
      if (need_key_ && !item.key) return;
      need_key_ = false;
    }
    if (queue_.size() >= kMaxBacklog) {
      queue_.clear();
      need_key_ = true;
      // Run already holds the producer's mutex here, so this request must stay a plain atomic
      // store; locking that mutex again would deadlock.
      producer_->RequestKeyFrame();
      return;
    }
    queue_.push_back(item);
  }
  ready_.notify_one();
}

MediaProducer::LiveSettings MediaProducer::ReadSettings() const {
  LiveSettings s;
  s.frame_rate = state_.GetInt("video.framerate", 30);
  s.key_interval = state_.GetInt("video.piratio", 30);
  s.cbr = state_.GetInt("video.cbr", 0);
  s.compression = state_.GetInt("video.compression", 128);
  s.audio = state_.GetInt("audio.onoff", 1) != 0;
  // Run divides by the frame rate, so zero and negative values become 1.
  if (s.frame_rate < 1) s.frame_rate = 1;
  if (s.frame_rate > kTimeBaseHz) s.frame_rate = kTimeBaseHz;
  if (s.key_interval < 1) s.key_interval = 1;
  return s;
}

namespace {

VideoEncoderConfig EncoderConfig(const ResolutionInfo& res, int frame_rate, int key_interval,
                                 int cbr, int compression) {
  VideoEncoderConfig c;
  c.width = res.width;
  c.height = res.height;
  c.frame_rate = frame_rate;
  c.key_interval = key_interval;
  c.bit_rate = BitRateFor(cbr, compression, res.width, res.height);
  return c;
}

}  // namespace

MediaProducer::MediaProducer(const StreamDescription& description, DeviceState& state, double speed,
                             int audio_payload_ms, bool stamp_send_time, int loop_frames)
    : description_(description),
      state_(state),
      speed_(speed > 0 ? speed : 1.0),
      audio_payload_ms_(audio_payload_ms),
      stamp_send_time_(stamp_send_time),
      loop_frames_(loop_frames > 0 ? loop_frames : 0) {
  // The headers do not depend on rate or key interval, so one trial opening
  // gives the headers every later encoder of this producer produces.
  LiveSettings live = ReadSettings();
  VideoEncoder probe;
  probe.Open(EncoderConfig(ResolutionByCode(description_.resolution_code), live.frame_rate,
                           live.key_interval, live.cbr, live.compression));
  headers_ = probe.headers();
  // Started last, because Run uses the other members. headers_ does not change after this point,
  // so connections read it without a lock.
  thread_ = std::thread([this] { Run(); });
}

MediaProducer::~MediaProducer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void MediaProducer::Attach(Subscription* s) {
  std::lock_guard lock(mutex_);
  subscribers_.push_back(s);
  // A new queue refuses video until a key frame, so ask for one now instead of waiting out the key
  // interval.
  key_requested_ = true;
}

void MediaProducer::Detach(Subscription* s) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, s);
}

void MediaProducer::Run() {
  using clock = std::chrono::steady_clock;
  const ResolutionInfo& res = ResolutionByCode(description_.resolution_code);
  VideoEncoder encoder;
  LiveSettings live = ReadSettings();
  uint64_t seen_version = state_.version();
  encoder.Open(EncoderConfig(res, live.frame_rate, live.key_interval, live.cbr, live.compression));
  const auto wall_start = std::chrono::system_clock::now();
  const auto start_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall_start.time_since_epoch()).count() %
      1000;
  AudioSource audio(description_.audio_law, description_.audio_bit_rate, audio_payload_ms_,
                    static_cast<int>(start_ms));
  const bool have_audio = AudioSource::available();

  auto next = clock::now();
  double media_seconds = 0;
  long index = 0;
  std::string coded;
  // With loop_frames: the frames encoded so far, sent again once complete.
  std::vector<std::pair<std::shared_ptr<const std::string>, bool>> loop;
  while (!stop_) {
    if (state_.version() != seen_version) {
      seen_version = state_.version();
      LiveSettings now = ReadSettings();
      if (!(now == live)) {
        // Audio on/off is left out: it only decides whether payloads are queued, so the encoder
        // keeps running undisturbed.
        bool reencode = now.frame_rate != live.frame_rate ||
                        now.key_interval != live.key_interval || now.cbr != live.cbr ||
                        now.compression != live.compression;
        live = now;
        if (reencode) {
          encoder.Open(
              EncoderConfig(res, live.frame_rate, live.key_interval, live.cbr, live.compression));
          loop.clear();
        }
      }
    }

    std::vector<MediaItem> items;
    const bool replay = loop_frames_ > 0 && loop.size() == static_cast<size_t>(loop_frames_);
    if (replay) {
      const auto& [frame, key] = loop[static_cast<size_t>(index % loop_frames_)];
      // An empty entry still holds its place in the loop, so the other frames keep their
      // positions.
      if (!frame->empty()) items.push_back({false, key, index, frame});
    } else {
      // The drawn clock follows media time, so at speed 10 it runs ten times as fast as the
      // host's. The offset is read for each drawn frame; replayed frames keep the time they were
      // drawn with.
      auto shown = wall_start + std::chrono::milliseconds(static_cast<long>(media_seconds * 1000)) +
                   std::chrono::seconds(state_.clock_offset());
      AVFrame* picture = encoder.NextPicture();
      DrawTestPattern(
          picture, index,
          ClockText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(shown)));
      if (stamp_send_time_)
        DrawSendTime(picture, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
      bool key = false;
      // The exchange takes and clears the request in one step, so one arriving during encoding
      // serves the next frame. With loop_frames_ set, requests are not consulted.
      encoder.Encode(index, loop_frames_ == 0 && key_requested_.exchange(false), coded, key);
      // The rate buffer keeps frames under the client's limit; should one still
      // come out larger, it is dropped and the picture restarts at a key frame.
      if (coded.size() > kClientFrameLimit) {
        coded.clear();
        key_requested_ = true;
      }
      auto frame = std::make_shared<const std::string>(coded);
      // Filling starts only at a multiple of loop_frames_, so entry i matches index % loop_frames_
      // == i. With 30 frames and a reopened encoder at index 47, frames 47 to 59 are sent but not
      // stored, 60 to 89 fill the loop, and replay begins at 90.
      if (loop_frames_ > 0 && index % loop_frames_ == static_cast<long>(loop.size()))
        loop.emplace_back(frame, key);
      if (!coded.empty()) items.push_back({false, key, index, std::move(frame)});
    }
    media_seconds += 1.0 / live.frame_rate;
    // A payload is due once media time covers its last sample, at 8000 samples per second. A first
    // payload of 2048 samples ends at 0.256 s, so at 30 frames per second it follows the eighth
    // frame.
    while (have_audio && static_cast<double>(audio.samples_made() + audio.samples_per_payload()) <=
                             media_seconds * 8000) {
      std::string payload = audio.NextPayload();
      // Payloads are made even while audio is off, so switching it on does not release a burst of
      // overdue ones.
      if (live.audio)
        items.push_back(
            {true, false, index, std::make_shared<const std::string>(std::move(payload))});
    }
    {
      // Held across all offers, so a Subscription cannot finish detaching while one of them is
      // using it.
      std::lock_guard lock(mutex_);
      for (const MediaItem& item : items)
        for (Subscription* s : subscribers_) s->Offer(item);
    }
    ++index;

    // Deadlines add up from the previous deadline, not from now, so encoding time does not stretch
    // the frame period. Only this wait is scaled by speed_; media_seconds is not.
    next += std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(1.0 / live.frame_rate / speed_));
    auto now = clock::now();
    if (now - next > std::chrono::seconds(1))
      next = now;  // fell far behind: do not rush to catch up
    while (!stop_ && clock::now() < next)
      std::this_thread::sleep_for(
          std::min<clock::duration>(next - clock::now(), std::chrono::milliseconds(50)));
  }
}

// Reduces the settings to values usable as a map key: a resolution code of -1 becomes 0, any
// nonzero audio format becomes 1, and the bit-rate index keeps its low two bits (5 becomes 1).
StreamDescription MediaHub::CurrentDescription() const {
  StreamDescription d;
  int code = state_.ResolutionCode();
  d.resolution_code = code < 0 ? 0 : code;
  d.audio_law = state_.GetInt("audio.dataformat") ? 1 : 0;
  d.audio_bit_rate = state_.GetInt("audio.bitrate", 2) & 3;
  return d;
}

// The map holds weak pointers, so a producer lives only as long as its subscriptions, and an
// expired entry is replaced on the next join. The lock spans lookup and creation, so two
// simultaneous joins cannot build two producers for one description.
std::unique_ptr<Subscription> MediaHub::Join() {
  StreamDescription d = CurrentDescription();
  std::shared_ptr<MediaProducer> producer;
  {
    std::lock_guard lock(mutex_);
    producer = producers_[d].lock();
    if (!producer) {
      producer = std::make_shared<MediaProducer>(d, state_, speed_, audio_payload_ms_,
                                                 stamp_send_time_, loop_frames_);
      producers_[d] = producer;
    }
  }
  return std::make_unique<Subscription>(std::move(producer));
}

void MediaHub::RequestKeyFrame() {
  std::lock_guard lock(mutex_);
  for (auto& [d, weak] : producers_)
    if (auto p = weak.lock()) p->RequestKeyFrame();
}

}  // namespace emulator
