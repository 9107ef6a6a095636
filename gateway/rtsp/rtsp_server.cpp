#include "rtsp/rtsp_server.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "camera/sound_clock.h"
#include "core/config_reader.h"
#include "core/log.h"
#include "core/setting_rows.h"
#include "kernel/thread_name.h"
#include "rtsp/rtsp_auth.h"
#include "rtsp/rtsp_thread_pool.h"
#include "rtsp/rtsp_tls.h"

namespace kit::gateway::rtsp {
namespace {

// At most this many threads serve the clients' requests and interleaved
// writes, each shared by the clients beyond: enough that DESCRIBEs waiting
// for key frames of several cameras at once do not queue behind each other.
constexpr int kClientThreads = 16;
constexpr int kSoundRate = 8000;

// The pipeline of one client's media: two app sources fed from the
// camera's connection. Their queues drop the newest buffers rather than
// grow when a pipeline stalls.
std::string LaunchLine(bool h264, bool audio, int law) {
  std::string line =
      "( appsrc name=videosrc is-live=true format=time do-timestamp=true max-bytes=4000000 leaky-type=upstream";
  line += h264 ? " caps=video/x-h264,stream-format=byte-stream,alignment=au"
                 " ! rtph264pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency"
               // Key frames keep their configuration headers in the
               // stream, as the camera sent them, besides the SDP's config.
               : " ! rtpmp4vpay name=pay0 pt=96 config-interval=-1";
  if (audio) {
    // The camera's sound in G.711, made once for every session
    // (AudioPayload::G711): the pipeline only payloads it.
    line +=
        " appsrc name=audiosrc is-live=true format=time do-timestamp=true max-bytes=1000000"
        " leaky-type=upstream";
    line += law == 1 ? " caps=audio/x-mulaw,rate=8000,channels=1 ! rtppcmupay name=pay1 pt=0"
                     : " caps=audio/x-alaw,rate=8000,channels=1 ! rtppcmapay name=pay1 pt=8";
  }
  return line + " )";
}

GstCaps* VideoCaps(const CameraStream& stream) {
  GstBuffer* config = gst_buffer_new_memdup(stream.config.data(), stream.config.size());
  GstCaps* caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream",
                                      G_TYPE_BOOLEAN, FALSE, "width", G_TYPE_INT, stream.width,
                                      "height", G_TYPE_INT, stream.height, "codec_data",
                                      GST_TYPE_BUFFER, config, nullptr);
  gst_buffer_unref(config);
  return caps;
}

// The frame's shared block as the buffer's memory, read-only, held until
// GStreamer lets go of the buffer: no copy per session or per camera.
GstBuffer* WrapFrame(const VideoFrame& frame) {
  if (!frame.block) return gst_buffer_new_memdup(frame.data, frame.size);
  auto* held = new std::shared_ptr<const FrameBlock>(frame.block);
  auto* bytes = const_cast<std::uint8_t*>(frame.data);
  return gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, bytes, frame.size, 0, frame.size, held,
      [](gpointer data) { delete static_cast<std::shared_ptr<const FrameBlock>*>(data); });
}

// The camera's shared sound block as a buffer's memory, as WrapFrame does,
// from its byte `from` on.
GstBuffer* WrapSound(const std::shared_ptr<const SoundBlock>& pcm, std::size_t from = 0) {
  auto* held = new std::shared_ptr<const SoundBlock>(pcm);
  auto* bytes = const_cast<std::uint8_t*>(pcm->data());
  return gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, bytes, pcm->size(), from, pcm->size() - from, held,
      [](gpointer data) { delete static_cast<std::shared_ptr<const SoundBlock>*>(data); });
}

// The running time of `source`'s pipeline `age` ago; none before the
// pipeline has a clock (the app source then stamps the buffer itself).
GstClockTime RunningTimeAgo(GstAppSrc* source, GstClockTime age) {
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(source));
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime now =
      gst_clock_get_time(clock) - gst_element_get_base_time(GST_ELEMENT(source));
  gst_object_unref(clock);
  return now > age ? now - age : 0;
}

// How long ago a frame arrived; an arrival on another clock than the
// monotonic one, or more than a second ago, counts as now.
GstClockTime AgeOf(std::int64_t receive_us) {
  const auto age =
      std::chrono::steady_clock::now().time_since_epoch() - std::chrono::microseconds(receive_us);
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(age).count();
  return ns > 0 && ns < std::int64_t{GST_SECOND} ? static_cast<GstClockTime>(ns) : 0;
}

// Frames taken from the queue together arrived together; their stamps still
// rise, so that no client sees two pictures at one time.
constexpr GstClockTime kMinPictureStep = GST_MSECOND;

bool SameShape(const CameraStream& a, const CameraStream& b) {
  return a.width == b.width && a.height == b.height && a.audio_law == b.audio_law &&
         a.audio_bit_rate == b.audio_bit_rate && a.config == b.config;
}

}  // namespace

// One camera's mount: its factory and the app sources of its live media.
// The H.264 feed takes its video from the camera's encoder while a media
// of it exists.
struct RtspServer::Feed : H264Consumer {
  struct Sink {
    GstRTSPMedia* media = nullptr;  // not referenced: the sink leaves at "unprepared"
    GstAppSrc* video = nullptr;     // referenced
    GstAppSrc* audio = nullptr;     // referenced, null without sound
    bool waiting_for_key = true;
    SoundClock sound_clock;  // on the media's running time
    GstClockTime last_picture = GST_CLOCK_TIME_NONE;
    // The session's first picture since its start or its stream's restart;
    // its first sound is fitted to start there (FitFirstSound).
    GstClockTime first_picture = GST_CLOCK_TIME_NONE;
    bool sound_started = false;

    // A session starts, or goes on after a gap, at a key frame: false for
    // a frame it does not take.
    bool TakesFrame(bool key) {
      if (waiting_for_key && !key) return false;
      if (waiting_for_key) {
        waiting_for_key = false;
        first_picture = GST_CLOCK_TIME_NONE;
        sound_started = false;
        sound_clock.Reset();
      }
      return true;
    }
    // Stamps a picture with its arrival, `age` ago, on the media's clock.
    void StampPicture(GstBuffer* buffer, GstClockTime age) {
      GstClockTime pts = RunningTimeAgo(video, age);
      if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
      if (GST_CLOCK_TIME_IS_VALID(last_picture) && pts < last_picture + kMinPictureStep)
        pts = last_picture + kMinPictureStep;
      last_picture = pts;
      if (!GST_CLOCK_TIME_IS_VALID(first_picture)) first_picture = pts;
      GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
    }
  };

  std::string name;
  bool audio = true;
  H264Source* encoder = nullptr;  // the H.264 feed's, else null
  GstRTSPMediaFactory* factory = nullptr;

  std::mutex subscription_mutex;  // taken before `mutex`
  std::unique_ptr<H264Subscription> subscription;

  std::mutex mutex;  // guards everything below
  CameraStream stream;
  bool live = false;  // a stream is running now
  std::vector<Sink> sinks;
  std::uint64_t frames_sent = 0;
  std::uint64_t audio_sent = 0;
  std::uint64_t sound_clock_moves = 0;
  std::uint64_t media_started = 0;

  ~Feed() override {
    EndSinks();
    Unsubscribe(true);
    if (factory != nullptr) g_object_unref(factory);
  }

  bool h264() const { return encoder != nullptr; }

  void Subscribe() {
    if (!h264()) return;
    std::lock_guard lock(subscription_mutex);
    if (!subscription) subscription = encoder->Subscribe(name, this);
  }

  // Leaves the encoder when no media is left (or at once with `always`).
  void Unsubscribe(bool always) {
    std::unique_ptr<H264Subscription> gone;
    std::lock_guard lock(subscription_mutex);
    {
      std::lock_guard feed_lock(mutex);
      if (!always && !sinks.empty()) return;
    }
    gone = std::move(subscription);
  }

  void OnH264Unit(const std::string&, const H264Unit& unit) override {
    std::lock_guard lock(mutex);
    if (sinks.empty()) return;
    const GstClockTime age = AgeOf(unit.receive_us);
    for (auto& sink : sinks) {
      if (!sink.TakesFrame(unit.key)) continue;
      GstBuffer* buffer = gst_buffer_new_memdup(unit.data, unit.size);
      if (!unit.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
      // Stamped when the device's frame arrived, as the passthrough and the
      // sound are, not when the encoder was done with it.
      sink.StampPicture(buffer, age);
      gst_app_src_push_buffer(sink.video, buffer);
      ++frames_sent;
    }
  }

  // Ends every session's stream (EOS) and lets go of its sources.
  void EndSinks() {
    // The list is emptied under the lock and the sources are ended outside it. A sink taken here
    // is no longer found by OnMediaUnprepared, so its references are dropped only once.
    std::vector<Sink> ended;
    {
      std::lock_guard lock(mutex);
      ended.swap(sinks);
    }
    for (Sink& s : ended) {
      gst_app_src_end_of_stream(s.video);
      gst_object_unref(s.video);
      if (s.audio != nullptr) {
        gst_app_src_end_of_stream(s.audio);
        gst_object_unref(s.audio);
      }
    }
  }
};

namespace {

using FeedRef = std::shared_ptr<RtspServer::Feed>;

// Each signal handler owns a heap-allocated shared pointer that keeps the Feed alive; GLib calls
// this when the handler goes away.
void ForgetFeed(gpointer data, GClosure*) { delete static_cast<FeedRef*>(data); }

void OnMediaUnprepared(GstRTSPMedia* media, gpointer data) {
  RtspServer::Feed& feed = **static_cast<FeedRef*>(data);
  std::vector<RtspServer::Feed::Sink> gone;
  {
    std::lock_guard lock(feed.mutex);
    for (auto it = feed.sinks.begin(); it != feed.sinks.end();) {
      if (it->media == media) {
        gone.push_back(*it);
        it = feed.sinks.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : gone) {
    gst_object_unref(s.video);
    if (s.audio != nullptr) gst_object_unref(s.audio);
  }
  feed.Unsubscribe(false);
  LogDebug("rtsp", feed.name, "media ended");
}

void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
  const FeedRef& feed = *static_cast<FeedRef*>(data);
  GstElement* bin = gst_rtsp_media_get_element(media);
  RtspServer::Feed::Sink sink;
  sink.media = media;
  sink.video = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(bin), "videosrc"));
  GstElement* audio = gst_bin_get_by_name(GST_BIN(bin), "audiosrc");
  sink.audio = audio != nullptr ? GST_APP_SRC(audio) : nullptr;
  gst_object_unref(bin);
  if (sink.video == nullptr) {
    if (sink.audio != nullptr) gst_object_unref(sink.audio);
    return;
  }
  {
    std::lock_guard lock(feed->mutex);
    if (feed->stream.valid() && !feed->h264()) {
      GstCaps* caps = VideoCaps(feed->stream);
      gst_app_src_set_caps(sink.video, caps);
      gst_caps_unref(caps);
    }
    feed->sinks.push_back(sink);
    ++feed->media_started;
  }
  g_signal_connect_data(media, "unprepared", G_CALLBACK(OnMediaUnprepared), new FeedRef(feed),
                        ForgetFeed, GConnectFlags(0));
  feed->Subscribe();
  LogDebug("rtsp", feed->name, "media started");
}

}  // namespace

struct RtspServer::Loop {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // The plain server, and the RTSPS one on the same mount points (or null).
  GstRTSPServer* server = nullptr;
  GstRTSPServer* tls_server = nullptr;
  GstRTSPThreadPool* pool = nullptr;  // the servers' own
  std::vector<guint> sources;
  std::thread thread;

  ~Loop() {
    if (pool != nullptr) {
      StopRtspThreadPool(pool);
      g_object_unref(pool);
    }
    for (GstRTSPServer* s : {server, tls_server})
      if (s != nullptr) g_object_unref(s);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }
};

namespace {

GstRTSPFilterResult CloseEveryClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
  return GST_RTSP_FILTER_REMOVE;
}

struct DescribeCheck {
  RtspServer* server;
};

}  // namespace

std::string RtspCodecOf(const CameraConfig& camera) {
  if (!camera.node.IsMap()) return "mpeg4";
  ConfigMistakes mistakes;
  SectionReader r(camera.node, RtspCameraRows(), mistakes, "a camera", true);
  const std::string codec = r.Choice("rtsp_codec");
  mistakes.ThrowIfAny();
  return codec;
}

RtspServer::RtspServer(RtspSettings settings, H264Source* h264)
    : config_(std::move(settings)), h264_(h264) {}

RtspServer::~RtspServer() { Stop(); }

std::vector<std::shared_ptr<RtspServer::Feed>> RtspServer::FeedsOf(
    const std::string& camera) const {
  std::shared_lock lock(feeds_mutex_);
  auto it = feeds_.find(camera);
  if (it == feeds_.end()) return {};
  std::vector<std::shared_ptr<Feed>> feeds = {it->second.passthrough};
  if (it->second.h264) feeds.push_back(it->second.h264);
  return feeds;
}

namespace {

// A DESCRIBE for a camera that is not streaming gets 503 at once instead of
// waiting for a picture that may not come.
GstRTSPStatusCode OnPreDescribe(GstRTSPClient*, GstRTSPContext* context, gpointer data) {
  auto* self = static_cast<RtspServer*>(data);
  if (context->uri == nullptr || context->uri->abspath == nullptr) return GST_RTSP_STS_NOT_FOUND;
  const std::string path = context->uri->abspath;
  // "/NAME" or "/NAME/h264": a camera's name holds no slash.
  const std::string camera = path.size() > 1 ? path.substr(1, path.find('/', 1) - 1) : "";
  // Served by another member of the cluster: the answer's Location (added
  // in OnSendMessage) sends the client there.
  if (self->RedirectFor(path)) return GST_RTSP_STS_MOVE_TEMPORARILY;
  return self->Describable(camera) ? GST_RTSP_STS_OK : GST_RTSP_STS_SERVICE_UNAVAILABLE;
}

void OnSendMessage(GstRTSPClient*, GstRTSPContext* context, GstRTSPMessage* response,
                   gpointer data) {
  GstRTSPStatusCode code = GST_RTSP_STS_OK;
  if (gst_rtsp_message_get_type(response) != GST_RTSP_MESSAGE_RESPONSE ||
      gst_rtsp_message_parse_response(response, &code, nullptr, nullptr) != GST_RTSP_OK ||
      code != GST_RTSP_STS_MOVE_TEMPORARILY || context == nullptr || context->uri == nullptr ||
      context->uri->abspath == nullptr)
    return;
  if (auto location = static_cast<RtspServer*>(data)->RedirectFor(context->uri->abspath))
    gst_rtsp_message_add_header(response, GST_RTSP_HDR_LOCATION, location->c_str());
}

void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
  g_signal_connect(client, "pre-describe-request", G_CALLBACK(OnPreDescribe), data);
  g_signal_connect(client, "send-message", G_CALLBACK(OnSendMessage), data);
}

// A server on `address` with `auth` (may be null), attached to `context`;
// null with `why` when it cannot bind.
GstRTSPServer* NewServer(const ListenAddress& address, GstRTSPAuth* auth, GstRTSPThreadPool* pool,
                         GMainContext* context, const char* scheme, gpointer self, guint& source,
                         std::string& why) {
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, address.host.c_str());
  gst_rtsp_server_set_service(server, std::to_string(address.port).c_str());
  if (auth != nullptr) gst_rtsp_server_set_auth(server, auth);
  gst_rtsp_server_set_thread_pool(server, pool);
  g_signal_connect(server, "client-connected", G_CALLBACK(OnClientConnected), self);
  // The server's own attach keeps the system's reason for a failed bind to
  // itself; creating the source here hands it to us.
  GError* error = nullptr;
  GSource* listening = gst_rtsp_server_create_source(server, nullptr, &error);
  if (listening == nullptr) {
    why = std::string("cannot listen on ") + scheme + "://" + address.text() + "/";
    if (error != nullptr) why += ": " + std::string(error->message);
    g_clear_error(&error);
    g_object_unref(server);
    return nullptr;
  }
  source = g_source_attach(listening, context);
  g_source_unref(listening);
  return server;
}

}  // namespace

void RtspServer::SetLocator(const CameraLocator* locator) { locator_ = locator; }

std::optional<std::string> RtspServer::RedirectFor(const std::string& path) const {
  if (locator_ == nullptr || path.size() < 2) return std::nullopt;
  const auto remote = locator_->Locate(path.substr(1, path.find('/', 1) - 1));
  if (!remote || remote->rtsp_url.empty()) return std::nullopt;
  return remote->rtsp_url + path;
}

bool RtspServer::Describable(const std::string& camera) const {
  auto feeds = FeedsOf(camera);
  if (feeds.empty()) return true;  // the mount points answer 404 themselves
  std::lock_guard lock(feeds.front()->mutex);
  return feeds.front()->live && feeds.front()->stream.valid();
}

bool RtspServer::Start(std::string& why) {
  static std::once_flag gst_ready;
  std::call_once(gst_ready, [] { gst_init(nullptr, nullptr); });
  auto loop = std::make_unique<Loop>();
  loop->context = g_main_context_new();
  loop->loop = g_main_loop_new(loop->context, FALSE);
  // Clients are served by a pool of threads: a DESCRIBE waits for its
  // camera's next key frame, and one camera's wait must not hold up the
  // others' clients. Every media's bus goes to one shared thread. Both
  // servers share it.
  loop->pool = NewRtspThreadPool(kClientThreads);
  GstRTSPAuth* auth = config_.users.empty() ? nullptr : NewRtspAuth(config_, logins_, nullptr);
  guint source = 0;
  loop->server =
      NewServer(config_.listen, auth, loop->pool, loop->context, "rtsp", this, source, why);
  if (auth != nullptr) g_object_unref(auth);
  if (loop->server == nullptr) return false;
  loop->sources.push_back(source);
  if (config_.tls.enabled()) {
    GTlsCertificate* certificate = LoadRtspCertificate(config_.tls, why);
    if (certificate == nullptr) return false;
    GstRTSPAuth* tls_auth = NewRtspAuth(config_, logins_, certificate);
    g_object_unref(certificate);
    loop->tls_server = NewServer(config_.tls_listen, tls_auth, loop->pool, loop->context, "rtsps",
                                 this, source, why);
    g_object_unref(tls_auth);
    if (loop->tls_server == nullptr) {
      g_source_destroy(g_main_context_find_source_by_id(loop->context, loop->sources.front()));
      return false;
    }
    loop->sources.push_back(source);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(loop->server);
    gst_rtsp_server_set_mount_points(loop->tls_server, mounts);
    g_object_unref(mounts);
    tls_port_ = gst_rtsp_server_get_bound_port(loop->tls_server);
  }
  loop_ = std::move(loop);
  port_ = gst_rtsp_server_get_bound_port(loop_->server);
  GMainLoop* main_loop = loop_->loop;
  GMainContext* context = loop_->context;
  loop_->thread = std::thread([main_loop, context] {
    kit::platform::NameThisThread("rtsp");
    g_main_context_push_thread_default(context);
    g_main_loop_run(main_loop);
    g_main_context_pop_thread_default(context);
  });
  LogInfo("rtsp",
          "listening on rtsp://" + config_.listen.host + ":" + std::to_string(port_) + "/NAME");
  if (loop_->tls_server != nullptr)
    LogInfo("rtsp", "listening on rtsps://" + config_.tls_listen.host + ":" +
                        std::to_string(tls_port_) + "/NAME");
  return true;
}

bool RtspServer::UpdateAccess(const RtspSettings& settings, std::string& why) {
  if (!loop_) return true;
  GTlsCertificate* certificate = nullptr;
  if (loop_->tls_server != nullptr) {
    certificate = LoadRtspCertificate(settings.tls, why);
    if (certificate == nullptr) return false;
  }
  GstRTSPAuth* auth = settings.users.empty() ? nullptr : NewRtspAuth(settings, logins_, nullptr);
  gst_rtsp_server_set_auth(loop_->server, auth);
  if (auth != nullptr) g_object_unref(auth);
  if (certificate != nullptr) {
    GstRTSPAuth* tls_auth = NewRtspAuth(settings, logins_, certificate);
    gst_rtsp_server_set_auth(loop_->tls_server, tls_auth);
    g_object_unref(tls_auth);
    g_object_unref(certificate);
  }
  return true;
}

void RtspServer::Stop() {
  if (!loop_) return;
  {
    std::unique_lock lock(feeds_mutex_);
    for (auto& [name, mounts] : feeds_) {
      mounts.passthrough->EndSinks();
      if (mounts.h264) {
        mounts.h264->EndSinks();
        mounts.h264->Unsubscribe(true);
      }
    }
  }
  // Sessions are closed on the loop's own thread, which then ends.
  struct Ending {
    Loop* loop;
  };
  auto* ending = new Ending{loop_.get()};
  g_main_context_invoke_full(
      loop_->context, G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Ending*>(data);
        for (GstRTSPServer* server : {e->loop->server, e->loop->tls_server}) {
          if (server == nullptr) continue;
          GList* closed = gst_rtsp_server_client_filter(server, CloseEveryClient, nullptr);
          g_list_free_full(closed, g_object_unref);
        }
        g_main_loop_quit(e->loop->loop);
        return G_SOURCE_REMOVE;
      },
      ending, [](gpointer data) { delete static_cast<Ending*>(data); });
  if (loop_->thread.joinable()) loop_->thread.join();
  for (guint id : loop_->sources) {
    GSource* source = g_main_context_find_source_by_id(loop_->context, id);
    if (source != nullptr) g_source_destroy(source);
  }
  {
    std::unique_lock lock(feeds_mutex_);
    feeds_.clear();
  }
  loop_.reset();
}

std::shared_ptr<RtspServer::Feed> RtspServer::AddFeed(GstRTSPMountPoints* mounts,
                                                      const CameraConfig& camera, bool h264) {
  auto feed = std::make_shared<Feed>();
  feed->name = camera.name;
  feed->audio = camera.audio;
  feed->encoder = h264 ? h264_ : nullptr;
  feed->factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(feed->factory, LaunchLine(h264, feed->audio, 0).c_str());
  // A media of its own per client, all fed from the camera's one connection:
  // a shared one refuses a client that comes while the last one's teardown
  // takes it down, and cannot add the sound for a client beside one that set
  // up the picture alone (both 503).
  gst_rtsp_media_factory_set_shared(feed->factory, FALSE);
  // (Also without accounts: the RTSPS server's manager admits every client
  // as a viewer.)
  gst_rtsp_media_factory_add_role(
      feed->factory, kRtspViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
      GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
  g_signal_connect_data(feed->factory, "media-configure", G_CALLBACK(OnMediaConfigure),
                        new FeedRef(feed), ForgetFeed, GConnectFlags(0));
  const std::string path = "/" + camera.name + (h264 ? kRtspH264Suffix : kRtspPassthroughSuffix);
  // The mount points take a reference of their own for each path.
  gst_rtsp_mount_points_add_factory(mounts, path.c_str(),
                                    GST_RTSP_MEDIA_FACTORY(g_object_ref(feed->factory)));
  return feed;
}

void RtspServer::SetCameras(const std::vector<CameraConfig>& cameras) {
  if (!loop_) return;
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(loop_->server);
  std::vector<std::shared_ptr<Feed>> ended;
  auto h264_default = [this](const CameraConfig& camera) {
    return h264_ != nullptr && RtspCodecOf(camera) == "h264";
  };
  {
    std::unique_lock lock(feeds_mutex_);
    for (auto it = feeds_.begin(); it != feeds_.end();) {
      auto wanted = std::find_if(cameras.begin(), cameras.end(),
                                 [&](const CameraConfig& c) { return c.name == it->first; });
      if (wanted == cameras.end() || wanted->audio != it->second.passthrough->audio ||
          h264_default(*wanted) != it->second.h264_default) {
        for (const char* suffix : {"", kRtspPassthroughSuffix, kRtspH264Suffix})
          gst_rtsp_mount_points_remove_factory(mounts, ("/" + it->first + suffix).c_str());
        ended.push_back(it->second.passthrough);
        if (it->second.h264) ended.push_back(it->second.h264);
        it = feeds_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& camera : cameras) {
      if (feeds_.count(camera.name)) continue;
      Mounts added;
      added.passthrough = AddFeed(mounts, camera, false);
      if (h264_ != nullptr) added.h264 = AddFeed(mounts, camera, true);
      added.h264_default = h264_default(camera);
      const Feed& plain = added.h264_default ? *added.h264 : *added.passthrough;
      gst_rtsp_mount_points_add_factory(mounts, ("/" + camera.name).c_str(),
                                        GST_RTSP_MEDIA_FACTORY(g_object_ref(plain.factory)));
      feeds_[camera.name] = std::move(added);
    }
  }
  g_object_unref(mounts);
  for (auto& feed : ended) {
    feed->EndSinks();
    feed->Unsubscribe(true);
  }
}

void RtspServer::OnStreamStarted(const std::string& camera, const CameraStream& stream) {
  for (const auto& feed : FeedsOf(camera)) {
    bool changed = false;
    {
      std::lock_guard lock(feed->mutex);
      changed = feed->stream.valid() && !SameShape(feed->stream, stream);
      if (!feed->stream.valid() || changed)
        gst_rtsp_media_factory_set_launch(
            feed->factory, LaunchLine(feed->h264(), feed->audio, stream.audio_law).c_str());
      feed->stream = stream;
      feed->live = true;
      for (auto& sink : feed->sinks) {
        sink.waiting_for_key = true;
        sink.sound_clock.Reset();
      }
    }
    // Another picture size or audio law cannot continue the running sessions.
    if (changed) {
      LogInfo("rtsp", camera, "the stream changed; its sessions end");
      feed->EndSinks();
    }
  }
}

void RtspServer::OnStreamStopped(const std::string& camera, short) {
  for (const auto& feed : FeedsOf(camera)) {
    std::lock_guard lock(feed->mutex);
    feed->live = false;
  }
}

void RtspServer::OnVideoFrame(const std::string& camera, const VideoFrame& frame) {
  auto feeds = FeedsOf(camera);
  if (feeds.empty()) return;
  Feed& feed = *feeds.front();  // the passthrough; the H.264 feed hears its encoder
  std::lock_guard lock(feed.mutex);
  if (feed.sinks.empty()) return;
  GstBuffer* buffer = WrapFrame(frame);
  if (!frame.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  const GstClockTime age = AgeOf(frame.receive_us);
  for (auto& sink : feed.sinks) {
    if (!sink.TakesFrame(frame.key)) continue;
    // Each session's own stamps on the one block (the copy shares it).
    GstBuffer* stamped = gst_buffer_copy(buffer);
    sink.StampPicture(stamped, age);
    gst_app_src_push_buffer(sink.video, stamped);
    ++feed.frames_sent;
  }
  gst_buffer_unref(buffer);
}

namespace {

// Whether any session of the feed takes sound now.
bool WantsAudio(const RtspServer::Feed& feed) {
  for (const auto& sink : feed.sinks)
    if (sink.audio != nullptr && !sink.waiting_for_key) return true;
  return false;
}

void PushAudio(RtspServer::Feed& feed, const std::shared_ptr<const SoundBlock>& g711) {
  const std::int64_t payload_samples = static_cast<std::int64_t>(g711->size());  // a byte a sample
  const GstClockTime payload_length =
      gst_util_uint64_scale(static_cast<guint64>(payload_samples), GST_SECOND, kSoundRate);
  // G.711's code for a silent sample in the stream's law.
  const std::uint8_t silence = feed.stream.audio_law == 1 ? 0xFF : 0xD5;
  for (auto& sink : feed.sinks) {
    if (sink.audio == nullptr || sink.waiting_for_key) continue;
    // A payload arrives when its last sample was taken: it starts its
    // length before now, where a video frame arriving with it is stamped.
    // The sound clock counts from there in samples.
    const GstClockTime arrival = RunningTimeAgo(sink.audio, payload_length);
    if (!GST_CLOCK_TIME_IS_VALID(arrival)) {
      gst_app_src_push_buffer(sink.audio, WrapSound(g711));
      ++feed.audio_sent;
      continue;
    }
    std::int64_t arrival_start = static_cast<std::int64_t>(arrival);
    std::int64_t cut = 0, pad = 0;
    if (!sink.sound_started && GST_CLOCK_TIME_IS_VALID(sink.first_picture)) {
      const auto first = static_cast<std::int64_t>(sink.first_picture);
      const FirstSoundFit fit = FitFirstSound(first, arrival_start, payload_samples, kSoundRate);
      if (fit.dropped) continue;
      cut = fit.cut_samples;
      pad = fit.pad_samples;
      if (cut > 0 || pad > 0) arrival_start = first;
    }
    sink.sound_started = true;
    const std::int64_t samples = pad + payload_samples - cut;
    GstBuffer* buffer = WrapSound(g711, static_cast<std::size_t>(cut));
    if (pad > 0) {
      GstMemory* lead = gst_allocator_alloc(nullptr, gsize(pad), nullptr);
      GstMapInfo map;
      if (gst_memory_map(lead, &map, GST_MAP_WRITE)) {
        std::memset(map.data, silence, map.size);
        gst_memory_unmap(lead, &map);
      }
      gst_buffer_prepend_memory(buffer, lead);
    }
    const std::uint64_t moves = sink.sound_clock.moves();
    const std::int64_t start = sink.sound_clock.Stamp(arrival_start, samples, kSoundRate);
    feed.sound_clock_moves += sink.sound_clock.moves() - moves;
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) =
        static_cast<GstClockTime>(std::max<std::int64_t>(start, 0));
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(static_cast<guint64>(samples), GST_SECOND, kSoundRate);
    gst_app_src_push_buffer(sink.audio, buffer);
    ++feed.audio_sent;
  }
}

}  // namespace

void RtspServer::OnAudioPayload(const std::string& camera, const AudioPayload& payload) {
  auto feeds = FeedsOf(camera);
  if (feeds.empty() || !feeds.front()->audio) return;
  // Decoded and put in G.711 once for every part (AudioPayload::G711),
  // wrapped for every session that takes it.
  Feed& first = *feeds.front();
  std::lock_guard first_lock(first.mutex);
  bool wanted = false;
  for (const auto& feed : feeds) {
    if (feed.get() == &first) {
      wanted |= WantsAudio(first);
    } else {
      std::lock_guard lock(feed->mutex);
      wanted |= WantsAudio(*feed);
    }
  }
  if (!wanted) return;
  const std::shared_ptr<const SoundBlock> g711 = payload.G711();
  if (!g711) return;
  PushAudio(first, g711);
  for (const auto& feed : feeds) {
    if (feed.get() == &first) continue;
    std::lock_guard lock(feed->mutex);
    PushAudio(*feed, g711);
  }
}

void RtspServer::Metrics(MetricsWriter& m) const {
  logins_.Metrics(m);
  std::shared_lock lock(feeds_mutex_);
  for (const auto& [name, mounts] : feeds_) {
    const MetricLabels camera = {{"camera", name}};
    std::uint64_t sound_clock_moves = 0;
    if (mounts.h264) {
      std::lock_guard feed_lock(mounts.h264->mutex);
      sound_clock_moves += mounts.h264->sound_clock_moves;
      m.Gauge("vsgate_rtsp_h264_media", "RTSP pipelines of the H.264 path running.",
              double(mounts.h264->sinks.size()), camera);
      m.Counter("vsgate_rtsp_h264_frames_sent_total",
                "H.264 access units handed to RTSP pipelines.", double(mounts.h264->frames_sent),
                camera);
    }
    const auto& feed = mounts.passthrough;
    std::lock_guard feed_lock(feed->mutex);
    m.Gauge("vsgate_rtsp_media", "RTSP pipelines running (one per client).",
            double(feed->sinks.size()), camera);
    m.Counter("vsgate_rtsp_video_frames_sent_total", "Video frames handed to RTSP pipelines.",
              double(feed->frames_sent), camera);
    m.Counter("vsgate_rtsp_audio_buffers_sent_total", "Audio buffers handed to RTSP pipelines.",
              double(feed->audio_sent), camera);
    m.Counter("vsgate_rtsp_sound_clock_moves_total",
              "Times a session's sound clock was moved to its arrivals (more than 40 ms off).",
              double(sound_clock_moves + feed->sound_clock_moves), camera);
  }
}

}  // namespace kit::gateway::rtsp
