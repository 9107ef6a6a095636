/*
 * Sends MJPEG to many viewers from one thread. Run sleeps until the earliest due time, moves the
 * due viewers out of the list, serves them unlocked and returns those that stay. Serve chooses
 * what a viewer gets (a new picture, the grey placeholder or a repeat), and Part turns pictures
 * into multipart bytes, cached per camera and width. The cache and the placeholder belong to that
 * thread and need no lock; the mutex covers the list and the stop flag.
 */
#include "web/live_streams.h"

#include <algorithm>

#include "kernel/thread_name.h"

namespace kit::gateway::web {
namespace {

std::shared_ptr<const std::string> MultipartPart(const JpegPicture& jpeg) {
  // Content-Length counts the JPEG bytes only, not the CRLF that closes the part.
  auto part = std::make_shared<std::string>(std::string("--") + LiveStreams::kBoundary +
                                            "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                            std::to_string(jpeg.data.size()) + "\r\n\r\n");
  part->append(reinterpret_cast<const char*>(jpeg.data.data()), jpeg.data.size());
  *part += "\r\n";
  return part;
}

}  // namespace

LiveStreams::LiveStreams()
    : thread_([this] {
        kit::platform::NameThisThread("web/live");
        Run();
      }) {}

LiveStreams::~LiveStreams() { Stop(); }

void LiveStreams::Add(std::unique_ptr<PictureSources::Subscription> pictures,
                      std::shared_ptr<HttpStream> stream, const std::string& camera, int fps,
                      int width) {
  Viewer v;
  v.pictures = std::move(pictures);
  v.stream = std::move(stream);
  v.key = camera + "/" + std::to_string(width);
  v.width = width;
  // 5 fps gives 200000 microseconds; zero or a negative rate counts as 1 fps, which also avoids a
  // division by zero.
  v.period = std::chrono::microseconds(1000000 / std::max(fps, 1));
  v.due = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return v.stream->End();
    viewers_.push_back(std::move(v));
  }
  wake_.notify_all();
}

void LiveStreams::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t LiveStreams::viewers() const {
  std::lock_guard lock(mutex_);
  return viewers_.size();
}

std::shared_ptr<const std::string> LiveStreams::Part(const Viewer& viewer,
                                                     const PictureRef& picture) {
  if (!picture) {
    // Built once and shared; if there was no grey picture to be had, the next call tries again.
    if (!waiting_)
      if (const JpegRef grey = WaitingJpeg()) waiting_ = MultipartPart(*grey);
    return waiting_;
  }
  Encoded& cached = encoded_[viewer.key];
  // The picture's number tells whether the cached part is current, so two viewers with key
  // `cam/640` at picture 12 cost one encode.
  if (cached.part && cached.sequence == picture->number()) return cached.part;
  std::string why;
  const JpegRef jpeg = viewer.pictures->Jpeg(picture, viewer.width, kJpegQuality, why);
  if (!jpeg) return nullptr;
  cached.sequence = picture->number();
  cached.part = MultipartPart(*jpeg);
  return cached.part;
}

bool LiveStreams::Serve(Viewer& viewer, std::chrono::steady_clock::time_point now) {
  if (!viewer.stream->open()) return false;
  // Every viewer of one rate is due at the same instants (multiples of its
  // period), so that the viewers of one camera take the same pictures and
  // share their encodes instead of each taking another one.
  const auto since = now.time_since_epoch();
  // With a period of 200000 microseconds, a clock at 1050000 gives 1200000 as the next turn, and
  // one exactly at 1200000 gives 1400000.
  viewer.due = std::chrono::steady_clock::time_point(since - since % viewer.period + viewer.period);
  // A zero wait, since blocking here would delay the other viewers.
  const PictureRef picture = viewer.pictures->Next(viewer.shown, std::chrono::milliseconds(0));
  std::shared_ptr<const std::string> part;
  if (picture) {
    part = Part(viewer, picture);
    // Advanced only when a part exists, so a picture that failed to encode does not count as
    // shown.
    if (part) viewer.shown = picture->number();
  } else if (!viewer.last) {
    part = Part(viewer, nullptr);
  } else if (now - viewer.sent >= kIdleRepeat) {
    part = viewer.last;
  }
  if (!part) return true;
  const HttpStream::Sent sent = viewer.stream->Write(*part);
  if (sent == HttpStream::Sent::Closed) return false;
  // Any result but Closed counts as sent, so the idle timer restarts here even for a part the
  // stream dropped.
  viewer.last = part;
  viewer.sent = now;
  return true;
}

void LiveStreams::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // With nobody due sooner the sleep is bounded by kIdleRepeat; Add and Stop cut it short.
    auto next = std::chrono::steady_clock::now() + kIdleRepeat;
    for (const Viewer& v : viewers_) next = std::min(next, v.due);
    wake_.wait_until(lock, next);
    if (stopping_) break;
    // The list is the thread's to change: Add only appends under the lock.
    std::vector<Viewer> due;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = viewers_.begin(); it != viewers_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = viewers_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    std::vector<Viewer> staying;
    for (Viewer& v : due)
      if (Serve(v, now)) staying.push_back(std::move(v));
    const bool left = staying.size() < due.size();
    due.clear();  // the subscriptions of viewers that left end here, outside the lock
    lock.lock();
    // The stayers go back before the cache is pruned, or their own parts would look unwatched.
    for (Viewer& v : staying) viewers_.push_back(std::move(v));
    if (left) {
      // Pictures nobody watches any more go.
      std::erase_if(encoded_, [&](const auto& entry) {
        const auto watched = [&](const Viewer& v) { return v.key == entry.first; };
        return std::none_of(viewers_.begin(), viewers_.end(), watched);
      });
    }
  }
  // Moved out so that the streams are ended without the lock held.
  std::vector<Viewer> ending = std::move(viewers_);
  viewers_.clear();
  lock.unlock();
  for (Viewer& v : ending) v.stream->End();
}

}  // namespace kit::gateway::web
