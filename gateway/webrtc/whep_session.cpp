#include "webrtc/whep_session.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <agent.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <condition_variable>
#include <sstream>
#include <vector>

#include "core/log.h"

namespace kit::gateway::webrtc {
namespace {

// How long the answer waits for the local candidates: host candidates come
// at once, a STUN or TURN server's take a round trip.
constexpr auto kGatherHostOnly = std::chrono::seconds(2);
constexpr auto kGatherWithServers = std::chrono::seconds(5);

std::string VideoCaps(const OfferPlan& plan, std::uint32_t ssrc) {
  std::string caps = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
                     std::to_string(plan.video_pt) + ",packetization-mode=(string)1,ssrc=(uint)" +
                     std::to_string(ssrc);
  // The offer's own profile and level, so that the answer matches it; the
  // stream is constrained baseline, which every H.264 profile decodes.
  const size_t at = plan.video_fmtp.find("profile-level-id=");
  const std::string profile =
      at == std::string::npos ? "42e01f" : plan.video_fmtp.substr(at + 17, 6);
  caps += ",profile-level-id=(string)" + profile + ",level-asymmetry-allowed=(string)1";
  return caps;
}

std::string AudioCaps(const OfferPlan& plan, int law, std::uint32_t ssrc) {
  return std::string("application/x-rtp,media=audio,clock-rate=8000,encoding-name=") +
         (law == 1 ? "PCMU" : "PCMA") + ",payload=" + std::to_string(plan.audio_pt) +
         ",ssrc=(uint)" + std::to_string(ssrc);
}

// The packets come payloaded and time-stamped on the shared clock: the app
// sources only queue them for webrtcbin.
std::string LaunchLine(const OfferPlan& plan, int law, const CameraFeed::Ssrcs& ssrcs,
                       const WebrtcSettings& settings) {
  std::string line = "webrtcbin name=webrtc bundle-policy=max-bundle";
  if (!settings.stun.empty()) line += " stun-server=" + settings.stun;
  line +=
      " appsrc name=video is-live=true format=time max-bytes=2000000 leaky-type=upstream"
      " caps=\"" +
      VideoCaps(plan, ssrcs.video) + "\"";
  if (plan.audio_mline >= 0)
    line +=
        " appsrc name=audio is-live=true format=time max-bytes=200000 leaky-type=upstream"
        " caps=\"" +
        AudioCaps(plan, law, ssrcs.audio) + "\"";
  return line;
}

// Waits for a promise; the reply's error text, or "" for none.
std::string Await(GstPromise* promise, const GstStructure** reply) {
  const GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) return "webrtcbin gave no answer";
  const GstStructure* r = gst_promise_get_reply(promise);
  if (reply != nullptr) *reply = r;
  if (r != nullptr && gst_structure_has_field(r, "error")) {
    GError* error = nullptr;
    gst_structure_get(r, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error != nullptr ? error->message : "refused";
    if (error != nullptr) g_error_free(error);
    return text;
  }
  return "";
}

constexpr std::size_t kMostLocalAddresses = 9;  // loopback and 8 others

// ICE gathers every interface's addresses but loopback. A viewer that
// reached us on a loopback address (a browser on this machine) gets a
// loopback candidate as well as the usual ones.
void AddLoopbackCandidate(GstElement* webrtc, const std::string& reached_at) {
  in_addr loopback{};
  if (inet_pton(AF_INET, reached_at.c_str(), &loopback) != 1 ||
      (ntohl(loopback.s_addr) >> 24) != 127)
    return;
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  NiceAgent* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
    g_object_get(ice, "agent", &agent, nullptr);
  g_object_unref(ice);
  if (agent == nullptr) return;
  // 127.0.0.1 itself, whatever loopback address the request came in on:
  // libnice ranks a candidate by its address's place among the interfaces'
  // addresses, and one that is not an interface's would rank last.
  std::vector<std::string> addresses = {"127.0.0.1"};
  std::size_t interface_addresses = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP))
        continue;
      char text[INET6_ADDRSTRLEN] = {};
      const int family = i->ifa_addr->sa_family;
      if (family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
      else if (family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                  sizeof text);
      if (text[0] == 0) continue;
      ++interface_addresses;
      const bool usable = std::string(text).rfind("fe80", 0) != 0;
      if (usable && addresses.size() < kMostLocalAddresses &&
          std::find(addresses.begin(), addresses.end(), text) == addresses.end())
        addresses.push_back(text);
    }
    freeifaddrs(list);
  }
  // libnice ranks the loopback address after every other one and aborts
  // past 64: on such a machine the loopback viewer goes without.
  if (interface_addresses + 8 >= NICE_CANDIDATE_MAX_LOCAL_ADDRESSES) {
    g_object_unref(agent);
    return;
  }
  for (const std::string& a : addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, a.c_str()))
      nice_agent_add_local_address(agent, &address);
  }
  g_object_unref(agent);
}

}  // namespace

struct WhepSession::Gathering {
  std::mutex mutex;
  std::condition_variable changed;
  bool complete = false;
  std::vector<std::pair<guint, std::string>> candidates;  // m-line, "candidate:..."
};

struct WhepSession::Callbacks {
  static void OnCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* g = static_cast<Gathering*>(data);
    std::lock_guard lock(g->mutex);
    g->candidates.emplace_back(mline, candidate);
  }
  static void OnGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* g = static_cast<Gathering*>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    std::lock_guard lock(g->mutex);
    g->complete = true;
    g->changed.notify_all();
  }
  static void OnConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* self = static_cast<WhepSession*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    std::lock_guard lock(self->mutex_);
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) self->failed_ = "ICE failed";
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED) self->failed_ = "ICE closed";
  }
  // RTCP from the browser: its receiver reports say it is there.
  static void OnSsrcActive(GstElement*, guint, guint, gpointer data) {
    auto* self = static_cast<WhepSession*>(data);
    std::lock_guard lock(self->mutex_);
    self->heard_ = std::chrono::steady_clock::now();
  }
  static void OnBye(GstElement*, guint, guint, gpointer data) {
    auto* self = static_cast<WhepSession*>(data);
    std::lock_guard lock(self->mutex_);
    self->failed_ = "the viewer said goodbye";
  }
  // A receiver asks for a key frame (PLI or FIR): the shared encoder makes
  // an IDR, as often as the feed lets viewers ask.
  static GstPadProbeReturn OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* s = event != nullptr ? gst_event_get_structure(event) : nullptr;
    if (s != nullptr && gst_structure_has_name(s, "GstForceKeyUnit")) {
      auto* self = static_cast<WhepSession*>(data);
      std::lock_guard lock(self->feed_mutex_);
      if (self->feed_) self->feed_->RequestKeyFrame();
    }
    return GST_PAD_PROBE_OK;
  }
};

WhepSession::WhepSession(std::string id, std::string camera)
    : id_(std::move(id)), camera_(std::move(camera)), gathering_(std::make_unique<Gathering>()) {}

WhepSession::~WhepSession() { Close(); }

bool WhepSession::Negotiate(const std::string& offer, const OfferPlan& plan,
                            const WebrtcSettings& settings, const std::string& reached_at,
                            std::shared_ptr<CameraFeed> feed, std::string& answer,
                            std::string& why) {
  CameraFeed::Ssrcs ssrcs;
  const int law = feed->audio_law();
  if (!feed->Join(&video_inlet_, plan.video_pt, &audio_inlet_,
                  plan.audio_mline >= 0 ? plan.audio_pt : -1, ssrcs, why))
    return false;
  {
    std::lock_guard lock(feed_mutex_);
    feed_ = feed;
  }
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(LaunchLine(plan, law, ssrcs, settings).c_str(), &error);
  if (pipeline == nullptr || error != nullptr) {
    why = std::string("the WebRTC pipeline cannot be built: ") +
          (error != nullptr ? error->message : "unknown element");
    if (error != nullptr) g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return false;
  }
  GstElement* webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
  {
    std::lock_guard lock(mutex_);
    pipeline_ = pipeline;
    webrtc_ = webrtc;
    video_ = gst_bin_get_by_name(GST_BIN(pipeline), "video");
    audio_ = gst_bin_get_by_name(GST_BIN(pipeline), "audio");
  }
  AddLoopbackCandidate(webrtc, reached_at);
  for (const std::string& turn : settings.turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
  }
  g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(Callbacks::OnCandidate),
                   gathering_.get());
  g_signal_connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(Callbacks::OnGatheringState),
                   gathering_.get());
  g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(Callbacks::OnConnectionState),
                   this);
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
    g_signal_connect(rtpbin, "on-ssrc-active", G_CALLBACK(Callbacks::OnSsrcActive), this);
    g_signal_connect(rtpbin, "on-bye-ssrc", G_CALLBACK(Callbacks::OnBye), this);
    gst_object_unref(rtpbin);
  }
  {
    GstPad* src = gst_element_get_static_pad(video_, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, Callbacks::OnUpstreamEvent, this,
                      nullptr);
    gst_object_unref(src);
  }
  // The picture and the sound each on a sink pad of its own, made with its
  // caps before the offer is taken, so that webrtcbin gives each offered
  // section the transceiver of its kind and answers with these codecs.
  std::vector<GstWebRTCRTPTransceiver*> ours;
  struct Branch {
    GstElement* source;
    int mline;
    std::string caps;
    const char* msid;
  };
  for (const Branch& b :
       {Branch{video_, plan.video_mline, VideoCaps(plan, ssrcs.video), "vsgate-video"},
        Branch{audio_, plan.audio_mline, AudioCaps(plan, law, ssrcs.audio), "vsgate-audio"}}) {
    if (b.mline < 0 || b.source == nullptr) continue;
    GstCaps* caps = gst_caps_from_string(b.caps.c_str());
    GstPadTemplate* templ = gst_element_get_pad_template(webrtc, "sink_%u");
    GstPad* sink = caps == nullptr
                       ? nullptr
                       : gst_element_request_pad(webrtc, templ,
                                                 ("sink_" + std::to_string(b.mline)).c_str(), caps);
    GstPad* src = gst_element_get_static_pad(b.source, "src");
    const bool linked =
        sink != nullptr && src != nullptr && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (linked) {
      g_object_set(sink, "msid", b.msid, nullptr);
      GstWebRTCRTPTransceiver* t = nullptr;
      g_object_get(sink, "transceiver", &t, nullptr);
      if (t != nullptr) {
        g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", caps, nullptr);
        ours.push_back(t);
      }
    }
    if (caps != nullptr) gst_caps_unref(caps);
    if (src != nullptr) gst_object_unref(src);
    if (sink != nullptr) gst_object_unref(sink);
    if (!linked) {
      for (GstWebRTCRTPTransceiver* t : ours) gst_object_unref(t);
      why = std::string("the ") + (b.mline == plan.video_mline ? "video" : "audio") +
            " section cannot be answered";
      return false;
    }
  }

  // The feed's time stamps are the shared clock's since its epoch.
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), SharedClock());
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, SharedEpoch());
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(offer.data()),
                               static_cast<guint>(offer.size()), sdp);
  GstWebRTCSessionDescription* remote =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-remote-description", remote, promise);
  why = Await(promise, nullptr);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(remote);
  if (!why.empty()) {
    for (GstWebRTCRTPTransceiver* t : ours) gst_object_unref(t);
    why = "the offer was refused: " + why;
    return false;
  }

  // Every other offered section gets nothing.
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
  for (guint i = 0; transceivers != nullptr && i < transceivers->len; ++i) {
    GstWebRTCRTPTransceiver* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
    if (std::find(ours.begin(), ours.end(), t) == ours.end())
      g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
  }
  if (transceivers != nullptr) g_array_unref(transceivers);
  for (GstWebRTCRTPTransceiver* t : ours) gst_object_unref(t);

  promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
  const GstStructure* reply = nullptr;
  why = Await(promise, &reply);
  GstWebRTCSessionDescription* local = nullptr;
  if (why.empty() && reply != nullptr)
    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
  gst_promise_unref(promise);
  if (local == nullptr) {
    why = "no answer to the offer: " + (why.empty() ? std::string("webrtcbin refused") : why);
    return false;
  }
  promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-local-description", local, promise);
  why = Await(promise, nullptr);
  gst_promise_unref(promise);
  if (!why.empty()) {
    gst_webrtc_session_description_free(local);
    why = "the answer was refused: " + why;
    return false;
  }

  // No trickle: the answer carries every local candidate.
  {
    std::unique_lock lock(gathering_->mutex);
    gathering_->changed.wait_for(
        lock, settings.stun.empty() && settings.turn.empty() ? kGatherHostOnly : kGatherWithServers,
        [this] { return gathering_->complete; });
  }
  gchar* text = gst_sdp_message_as_text(local->sdp);
  gst_webrtc_session_description_free(local);
  answer = text;
  g_free(text);
  if (answer.find("a=candidate:") == std::string::npos) {
    // Each m-section gets its candidates after its first line.
    std::lock_guard lock(gathering_->mutex);
    std::istringstream in(answer);
    std::string out, line;
    int mline = -1;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += line + "\r\n";
      if (line.rfind("m=", 0) != 0) continue;
      ++mline;
      for (const auto& [m, candidate] : gathering_->candidates)
        if (static_cast<int>(m) == mline) out += "a=" + candidate + "\r\n";
      if (gathering_->complete) out += "a=end-of-candidates\r\n";
    }
    answer = out;
  }
  {
    std::lock_guard lock(mutex_);
    heard_ = std::chrono::steady_clock::now();
    live_ = true;
  }
  feed->StartViewer();
  return true;
}

// The picture starts at a key frame, the sound with it.
void WhepSession::Take(bool video, GstBufferList* packets, bool key) {
  std::lock_guard lock(mutex_);
  GstElement* source = video ? video_ : audio_;
  if (!live_ || source == nullptr) return;
  if (video) {
    if (waiting_for_key_ && !key) return;
    waiting_for_key_ = false;
    ++units_sent_;
  } else if (waiting_for_key_) {
    return;
  }
  // A list of its own (the buffers are shared): an app source that marks a
  // list after a drop must not make it writable by copying one that others
  // hold.
  gst_app_src_push_buffer_list(GST_APP_SRC(source), gst_buffer_list_copy(packets));
}

std::string WhepSession::Gone(std::chrono::milliseconds consent) const {
  std::lock_guard lock(mutex_);
  if (!failed_.empty()) return failed_;
  if (std::chrono::steady_clock::now() - heard_ > consent)
    return "nothing heard from the viewer for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(consent).count()) + " s";
  return "";
}

std::uint64_t WhepSession::units_sent() const {
  std::lock_guard lock(mutex_);
  return units_sent_;
}

void WhepSession::Close() {
  std::shared_ptr<CameraFeed> feed;
  {
    std::lock_guard lock(feed_mutex_);
    feed = std::move(feed_);
  }
  // No packet comes in once Leave returns.
  if (feed) feed->Leave(&video_inlet_, &audio_inlet_);
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  {
    std::lock_guard lock(mutex_);
    pipeline = pipeline_;
    webrtc = webrtc_;
    pipeline_ = webrtc_ = nullptr;
    live_ = false;
    if (video_ != nullptr) gst_object_unref(video_);
    if (audio_ != nullptr) gst_object_unref(audio_);
    video_ = audio_ = nullptr;
  }
  if (pipeline == nullptr) return;
  g_signal_handlers_disconnect_by_data(webrtc, this);
  g_signal_handlers_disconnect_by_data(webrtc, gathering_.get());
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
    g_signal_handlers_disconnect_by_data(rtpbin, this);
    gst_object_unref(rtpbin);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(webrtc);
  gst_object_unref(pipeline);
}

}  // namespace kit::gateway::webrtc
