// The floor for vsgate's RTSP figures: GStreamer's RTSP server as its own
// example programs use it, serving one MPEG-4 elementary stream from memory
// on many mounts at a fixed frame rate. The stream is the simulated
// server's, read once at start (through OXC_*), so both sides carry the
// same bytes.
//   floor_server --capture ADDRESS --mounts N --listen HOST:PORT [--fps 25]
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stravo.h"

namespace {

struct Frame {
  std::vector<std::uint8_t> data;
  bool key = false;
};

// Reads up to count video frames from the device, starting at a key frame, and cuts the end so
// that the list can be played in a loop. An empty result means that the connection failed or no
// key frame came.
std::vector<Frame> Capture(const std::string& address, int count, int& width, int& height) {
  std::vector<Frame> frames;
  OXC_Handle h = OXC_CreateObject(0);
  OXC_ErrorCode error;
  if (!OXC_Connect(h, address.c_str(), "admin", "admin", &error)) {
    OXC_DestroyObject(h);
    return frames;
  }
  int law = 0, rate = 0;
  OXC_GetAVInfo(h, &width, &height, &law, &rate);
  // One buffer of 1 MiB serves every read; each frame is copied out at its own size.
  std::vector<std::uint8_t> buffer(1 << 20);
  while (static_cast<int>(frames.size()) < count) {
    // Two seconds without data end the capture, and the frames read so far are used.
    if (!OXC_WaitForData(h, 2000)) break;
    int type = 0, w = 0, hgt = 0, sample_rate = 0, size = 0;
    bool key = false;
    if (!OXC_GetAudioVideoData(h, &type, &key, &w, &hgt, &sample_rate, &size, buffer.data(),
                               static_cast<int>(buffer.size())))
      continue;
    if (type != OXC_FrameVideo || size <= 0) continue;
    if (frames.empty() && !key) continue;  // the loop starts at a key frame
    frames.push_back({std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), key});
  }
  OXC_Disconnect(h);
  OXC_DestroyObject(h);
  // End the loop before a key frame, so that it joins up cleanly.
  while (frames.size() > 1 && !frames.back().key) frames.pop_back();
  // Drops the key frame that the loop above stopped at, as frame 0 takes its place. With keys at
  // 0, 25, ... 225 in 250 frames, 249 to 226 go first, then 225, and 0 to 224 remain. If frame 0
  // is the only key, it alone is left.
  if (frames.size() > 1) frames.pop_back();
  return frames;
}

// The configuration headers in front of the first key frame, up to its
// first group-of-pictures or picture start code, as vsgate's caps carry.
std::vector<std::uint8_t> ConfigOf(const Frame& key) {
  const auto& d = key.data;
  // Writing the bound as i + 3 keeps frames shorter than four bytes from wrapping the unsigned
  // size. A matching start code at byte 40 returns bytes 0 to 39.
  for (size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] == 0xB3 || d[i + 3] == 0xB6))
      return std::vector<std::uint8_t>(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(i));
  return {};
}

// Guards g_sources, which the server's callbacks change while the pusher walks it. g_caps is set
// before the server is attached and only read afterwards, so it needs no lock.
std::mutex g_mutex;
GstCaps* g_caps = nullptr;
std::vector<GstAppSrc*> g_sources;

// Takes the source off the list before giving up the reference that OnConfigure obtained; the
// pusher can then no longer reach it.
void OnUnprepared(GstRTSPMedia*, gpointer source) {
  std::lock_guard lock(g_mutex);
  for (auto it = g_sources.begin(); it != g_sources.end(); ++it)
    if (*it == source) {
      g_sources.erase(it);
      break;
    }
  gst_object_unref(source);
}

// Runs when a mount's media is set up for a client, so g_sources holds only the mounts in use.
void OnConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
  GstElement* bin = gst_rtsp_media_get_element(media);
  // Returns a new reference, which is kept for the list until OnUnprepared releases it.
  GstElement* source = gst_bin_get_by_name(GST_BIN(bin), "videosrc");
  gst_object_unref(bin);
  gst_app_src_set_caps(GST_APP_SRC(source), g_caps);
  g_signal_connect(media, "unprepared", G_CALLBACK(OnUnprepared), source);
  std::lock_guard lock(g_mutex);
  g_sources.push_back(GST_APP_SRC(source));
}

std::atomic<bool> g_stop{false};

}  // namespace

int main(int argc, char** argv) {
  std::string capture, listen = "127.0.0.1:8554";
  int mounts = 1, fps = 25;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--capture")
      capture = argv[i + 1];
    else if (key == "--mounts")
      mounts = std::atoi(argv[i + 1]);
    else if (key == "--listen")
      listen = argv[i + 1];
    else if (key == "--fps")
      fps = std::atoi(argv[i + 1]);
  }
  gst_init(nullptr, nullptr);
  int width = 0, height = 0;
  const std::vector<Frame> frames = Capture(capture, 10 * fps, width, height);
  if (frames.empty()) {
    std::fprintf(stderr, "floor_server: nothing captured from %s\n", capture.c_str());
    return 1;
  }
  // The handlers only set a flag. The pusher sees it within about one frame period and then stops
  // the main loop.
  signal(SIGTERM, [](int) { g_stop.store(true); });
  signal(SIGINT, [](int) { g_stop.store(true); });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  const size_t colon = listen.rfind(':');
  gst_rtsp_server_set_address(server, listen.substr(0, colon).c_str());
  gst_rtsp_server_set_service(server, listen.substr(colon + 1).c_str());
  GstRTSPMountPoints* points = gst_rtsp_server_get_mount_points(server);
  const std::vector<std::uint8_t> config = ConfigOf(frames.front());
  GstBuffer* codec_data = gst_buffer_new_memdup(config.data(), config.size());
  g_caps =
      gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream",
                          G_TYPE_BOOLEAN, FALSE, "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                          height, "codec_data", GST_TYPE_BUFFER, codec_data, nullptr);
  gst_buffer_unref(codec_data);
  for (int m = 0; m < mounts; ++m) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    // OnConfigure finds the source by the name videosrc, and the RTSP server finds the payloader
    // by pay0. The pusher sets no times on its buffers, so do-timestamp has to.
    const std::string launch =
        "( appsrc name=videosrc is-live=true format=time do-timestamp=true ! rtpmp4vpay name=pay0 pt=96 )";
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnConfigure), nullptr);
    // The mount points take over the factory's reference, so it is not released here.
    gst_rtsp_mount_points_add_factory(points, ("/cam" + std::to_string(m)).c_str(), factory);
  }
  g_object_unref(points);
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "floor_server: cannot listen on %s\n", listen.c_str());
    return 1;
  }
  std::thread pusher([&] {
    // 1000000 / 25 = 40000 microseconds. Each deadline is the previous one plus this period, so a
    // late wake-up does not shift the frames after it.
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    size_t k = 0;
    while (!g_stop.load()) {
      const Frame& f = frames[k++ % frames.size()];
      GstBuffer* buffer = gst_buffer_new_memdup(f.data.data(), f.data.size());
      if (!f.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
      {
        std::lock_guard lock(g_mutex);
        // Pushing gives away a reference, so each source gets one of its own. The bytes are copied
        // once per frame, however many mounts are playing.
        for (GstAppSrc* s : g_sources) gst_app_src_push_buffer(s, gst_buffer_ref(buffer));
      }
      gst_buffer_unref(buffer);
      next += period;
      std::this_thread::sleep_until(next);
    }
    g_main_loop_quit(loop);
  });
  std::printf("floor_server: %zu frames of %dx%d on %d mounts at rtsp://%s/camN\n", frames.size(),
              width, height, mounts, listen.c_str());
  // Makes the line appear at once even when the output goes to a log file.
  std::fflush(stdout);
  g_main_loop_run(loop);
  pusher.join();
  // The server's sessions and threads are not torn down one by one.
  std::fflush(stdout);
  _exit(0);
}
