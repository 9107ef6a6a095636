#pragma once
// The console's MJPEG viewers, paced by one thread: each viewer gets the
// camera's newest shared picture (camera/picture_source.h) at its own rate
// and width as a part of a multipart/x-mixed-replace stream, pushed into
// its HTTP stream without a thread of its own. A picture is encoded once
// for every viewer and snapshot of the same camera and width; a viewer
// that reads too slowly has parts dropped and is closed by the server, and
// leaves the list at its next turn.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/picture_source.h"
#include "http/http_stream.h"

namespace kit::gateway::web {

class LiveStreams {
 public:
  static constexpr const char* kBoundary = "vsgateframe";
  // A viewer without a new picture gets the last one again this often, so
  // that one that left is noticed and a proxy keeps the stream.
  static constexpr std::chrono::milliseconds kIdleRepeat{2000};

  LiveStreams();
  ~LiveStreams();
  LiveStreams(const LiveStreams&) = delete;
  LiveStreams& operator=(const LiveStreams&) = delete;

  void Add(std::unique_ptr<PictureSources::Subscription> pictures,
           std::shared_ptr<HttpStream> stream, const std::string& camera, int fps, int width);
  // Ends every stream and the thread.
  void Stop();
  std::size_t viewers() const;

 private:
  struct Viewer {
    std::unique_ptr<PictureSources::Subscription> pictures;
    std::shared_ptr<HttpStream> stream;
    std::string key;  // camera and width: who shares an encoded part
    int width = 0;
    std::chrono::microseconds period{200000};
    std::chrono::steady_clock::time_point due;
    std::chrono::steady_clock::time_point sent;
    std::uint64_t shown = 0;
    std::shared_ptr<const std::string> last;
  };
  struct Encoded {
    std::uint64_t sequence = 0;
    std::shared_ptr<const std::string> part;
  };

  void Run();
  // True while the viewer stays.
  bool Serve(Viewer& viewer, std::chrono::steady_clock::time_point now);
  std::shared_ptr<const std::string> Part(const Viewer& viewer, const PictureRef& picture);

  mutable std::mutex mutex_;  // viewers_ and stopping_
  std::condition_variable wake_;
  std::vector<Viewer> viewers_;
  bool stopping_ = false;
  std::map<std::string, Encoded> encoded_;      // the thread's own
  std::shared_ptr<const std::string> waiting_;  // the grey part before a camera's first picture
  std::thread thread_;
};

}  // namespace kit::gateway::web
