/*
 * Runs a payloader bin without a pipeline, between two pads of its own. Make builds, links and
 * starts the bin and sends the events that must precede data. Push then opens a collecting list
 * and sends one buffer through on the calling thread; the chain functions gather the resulting
 * packets, and each viewer gets them as one list. The mutex is held for the whole of Push, so Add
 * and Remove wait for it to finish.
 */
#include "webrtc/rtp_fanout.h"

#include <gst/gst.h>

#include <algorithm>

namespace kit::gateway::webrtc {

// The payloader's output comes back to us on the pushing thread: the
// fanout's `collected_` list gathers it while Push holds the lock.
struct RtpFanout::Pads {
  static RtpFanout* Of(GstPad* pad) {
    return static_cast<RtpFanout*>(gst_pad_get_element_private(pad));
  }

  static GstFlowReturn Chain(GstPad* pad, GstObject*, GstBuffer* buffer) {
    RtpFanout* self = Of(pad);
    if (self->collected_ == nullptr) {
      gst_buffer_unref(buffer);  // not inside a Push: nobody to hand it to
      return GST_FLOW_OK;
    }
    // The list takes over the buffer's reference, so there is no unref on this path.
    gst_buffer_list_add(self->collected_, buffer);
    return GST_FLOW_OK;
  }

  static GstFlowReturn ChainList(GstPad* pad, GstObject*, GstBufferList* list) {
    RtpFanout* self = Of(pad);
    if (self->collected_ != nullptr) {
      const guint n = gst_buffer_list_length(list);
      // The incoming list only lends its buffers; each gets a reference of its own before that
      // list is released below.
      for (guint i = 0; i < n; ++i)
        gst_buffer_list_add(self->collected_, gst_buffer_ref(gst_buffer_list_get(list, i)));
    }
    gst_buffer_list_unref(list);
    return GST_FLOW_OK;
  }

  // The payloader's own events end here; viewers get packets only.
  static gboolean Event(GstPad*, GstObject*, GstEvent* event) {
    gst_event_unref(event);
    return TRUE;
  }
};

std::unique_ptr<RtpFanout> RtpFanout::Make(const std::string& input_caps,
                                           const std::string& payloader, std::uint32_t ssrc,
                                           std::string& why) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(payloader.c_str(), TRUE, &error);
  // The parser can return a bin together with an error, so both are checked and both released.
  if (bin == nullptr || error != nullptr) {
    why = std::string("the RTP payloader cannot be built: ") +
          (error != nullptr ? error->message : "unknown element");
    if (error != nullptr) g_error_free(error);
    if (bin != nullptr) gst_object_unref(bin);
    return nullptr;
  }
  // Makes the floating reference ours. From the next lines on, the destructor cleans up at every
  // early return.
  gst_object_ref_sink(bin);
  std::unique_ptr<RtpFanout> fanout(new RtpFanout());
  fanout->bin_ = bin;
  fanout->ssrc_ = ssrc;

  GstIterator* elements = gst_bin_iterate_elements(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    GObject* element = G_OBJECT(g_value_get_object(&item));
    // In "mulawenc ! rtppcmupay" only the payloader has this property, so the encoder is passed
    // over.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "ssrc") != nullptr)
      g_object_set(element, "ssrc", static_cast<guint>(ssrc), nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);

  fanout->in_ = gst_pad_new("fanout-in", GST_PAD_SRC);
  fanout->out_ = gst_pad_new("fanout-out", GST_PAD_SINK);
  gst_pad_set_element_private(fanout->out_, fanout.get());
  gst_pad_set_chain_function(fanout->out_, Pads::Chain);
  gst_pad_set_chain_list_function(fanout->out_, Pads::ChainList);
  gst_pad_set_event_function(fanout->out_, Pads::Event);
  // These names come from the TRUE given to the parser, which exposes the bin's unlinked ends as
  // "sink" and "src".
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  GstPad* src = gst_element_get_static_pad(bin, "src");
  const bool linked = sink != nullptr && src != nullptr &&
                      gst_pad_link(fanout->in_, sink) == GST_PAD_LINK_OK &&
                      gst_pad_link(src, fanout->out_) == GST_PAD_LINK_OK;
  if (sink != nullptr) gst_object_unref(sink);
  if (src != nullptr) gst_object_unref(src);
  if (!linked) {
    why = "the RTP payloader cannot be linked";
    return nullptr;
  }
  // An inactive pad refuses data and events, so both are activated before anything is pushed, the
  // output first.
  gst_pad_set_active(fanout->out_, TRUE);
  gst_pad_set_active(fanout->in_, TRUE);
  if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    why = "the RTP payloader does not start";
    return nullptr;
  }
  GstCaps* caps = gst_caps_from_string(input_caps.c_str());
  GstSegment segment;
  // A fresh time segment starts at 0, so buffer timestamps equal running time, as CameraFeed
  // stamps them.
  gst_segment_init(&segment, GST_FORMAT_TIME);
  // GStreamer requires this order: stream start, caps, segment, then buffers.
  const bool started = caps != nullptr &&
                       gst_pad_push_event(fanout->in_, gst_event_new_stream_start("fanout")) &&
                       gst_pad_push_event(fanout->in_, gst_event_new_caps(caps)) &&
                       gst_pad_push_event(fanout->in_, gst_event_new_segment(&segment));
  if (caps != nullptr) gst_caps_unref(caps);
  if (!started) {
    why = "the RTP payloader refuses " + input_caps;
    return nullptr;
  }
  return fanout;
}

RtpFanout::~RtpFanout() {
  // The bin is stopped first, so that it no longer works with the pads when they go.
  if (bin_ != nullptr) gst_element_set_state(bin_, GST_STATE_NULL);
  if (in_ != nullptr) {
    gst_pad_set_active(in_, FALSE);
    gst_object_unref(in_);
  }
  if (out_ != nullptr) {
    gst_pad_set_active(out_, FALSE);
    gst_object_unref(out_);
  }
  if (bin_ != nullptr) gst_object_unref(bin_);
}

void RtpFanout::Add(RtpViewer* viewer) {
  std::lock_guard lock(mutex_);
  viewers_.push_back(viewer);
}

// Waiting for the lock lets a Push in progress finish first. Calling this from OnRtp would
// deadlock, since Push holds the same non-recursive mutex.
std::size_t RtpFanout::Remove(RtpViewer* viewer) {
  std::lock_guard lock(mutex_);
  std::erase(viewers_, viewer);
  return viewers_.size();
}

void RtpFanout::Push(GstBuffer* input) {
  std::lock_guard lock(mutex_);
  collected_ = gst_buffer_list_new();
  gst_pad_push(in_, input);
  GstBufferList* packets = collected_;
  // Cleared before the viewers are called; output outside a Push is then dropped by the chain
  // functions.
  collected_ = nullptr;
  const guint n = gst_buffer_list_length(packets);
  packets_ += n;
  // An input may yield no packet: 10 ms of sound does not fill one of 20 ms and waits in the
  // payloader for the next input.
  if (n > 0) {
    const bool key =
        !GST_BUFFER_FLAG_IS_SET(gst_buffer_list_get(packets, 0), GST_BUFFER_FLAG_DELTA_UNIT);
    for (RtpViewer* viewer : viewers_) viewer->OnRtp(packets, key);
  }
  gst_buffer_list_unref(packets);
}

std::uint64_t RtpFanout::packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

}  // namespace kit::gateway::webrtc
