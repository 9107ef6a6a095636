/*
 * Chooses from an SDP offer the media section and payload type for the picture and, if possible,
 * for the sound. PlanOffer walks the media sections in order; FormatsOf collects the formats of a
 * usable one, H264Fit ranks those for video, and the first audio format in the camera's law is
 * taken. The result is a plan that has a picture or a text in `why`; missing sound does not refuse
 * an offer.
 */
#include "webrtc/offer_plan.h"

#include <gst/sdp/sdp.h>

#include <cstdlib>
#include <vector>

namespace kit::gateway::webrtc {
namespace {

struct Format {
  int pt = -1;
  std::string name;  // upper case as written: "H264", "PCMA"
  int rate = 0;
  std::string fmtp;
};

// Lists the payload types in the offer's order, then fills them in from the attributes: "rtpmap"
// with "102 H264/90000" gives format 102 the name H264 and the rate 90000.
std::vector<Format> FormatsOf(const GstSDPMedia* media) {
  std::vector<Format> formats;
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    Format f;
    f.pt = std::atoi(gst_sdp_media_get_format(media, i));
    // The static payload types need no rtpmap.
    if (f.pt == 0) f = {0, "PCMU", 8000, {}};
    if (f.pt == 8) f = {8, "PCMA", 8000, {}};
    formats.push_back(f);
  }
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
    if (a->key == nullptr || a->value == nullptr) continue;
    const std::string key = a->key, value = a->value;
    // Values that do not start with a number give 0 here; the key checks below keep them from
    // changing payload type 0.
    const int pt = std::atoi(value.c_str());
    const size_t space = value.find(' ');
    if (space == std::string::npos) continue;
    for (Format& f : formats) {
      if (f.pt != pt) continue;
      if (key == "rtpmap") {
        const std::string map = value.substr(space + 1);
        const size_t slash = map.find('/');
        f.name = map.substr(0, slash);
        for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        f.rate = slash == std::string::npos ? 0 : std::atoi(map.c_str() + slash + 1);
      } else if (key == "fmtp") {
        f.fmtp = value.substr(space + 1);
      }
    }
  }
  return formats;
}

// A parameter of an fmtp line ("packetization-mode=1;profile-level-id=42e01f").
std::string FmtpValue(const std::string& fmtp, const std::string& name) {
  // Splits at semicolons and skips leading spaces. Names are matched with their case, and a
  // missing parameter looks the same as an empty one.
  size_t at = 0;
  while (at < fmtp.size()) {
    size_t end = fmtp.find(';', at);
    if (end == std::string::npos) end = fmtp.size();
    std::string item = fmtp.substr(at, end - at);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// How well an offered H.264 format takes our constrained-baseline stream:
// 0 not at all; constrained baseline first, then baseline, main, high
// (each decodes constrained baseline).
int H264Fit(const Format& f) {
  if (f.name != "H264" || f.rate != 90000) return 0;
  // Pictures above the payloader's 1200-byte MTU are sent in fragments, which only this mode of
  // the two common ones (0 and 1) permits.
  if (FmtpValue(f.fmtp, "packetization-mode") != "1") return 0;
  const std::string profile = FmtpValue(f.fmtp, "profile-level-id");
  if (profile.size() != 6) return 1;  // none given: baseline, level 1
  const long idc = std::strtol(profile.substr(0, 2).c_str(), nullptr, 16);
  const long constraints = std::strtol(profile.substr(2, 2).c_str(), nullptr, 16);
  // For example, 42e01f has constraints 0xe0, whose 0x40 bit is set, and scores 5; 42001f scores 4
  // and 640c1f scores 2.
  if (idc == 0x42) return (constraints & 0x40) ? 5 : 4;
  if (idc == 0x4d) return 3;
  if (idc == 0x64) return 2;
  return 0;
}

// In SDP, port 0 marks a media section as rejected or disabled.
bool Refused(const GstSDPMedia* media) { return gst_sdp_media_get_port(media) == 0; }

// The direction is the viewer's: with either attribute it does not want to receive.
bool SendOnly(const GstSDPMedia* media) {
  return gst_sdp_media_get_attribute_val(media, "sendonly") != nullptr ||
         gst_sdp_media_get_attribute_val(media, "inactive") != nullptr;
}

}  // namespace

std::optional<OfferPlan> PlanOffer(const std::string& sdp, int audio_law, std::string& why) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  // The parser's OK is not enough: the text must also begin with the version line that opens every
  // SDP description.
  const bool parsed =
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message) == GST_SDP_OK &&
      sdp.rfind("v=0", 0) == 0;
  OfferPlan plan;
  plan.media_count = parsed ? static_cast<int>(gst_sdp_message_medias_len(message)) : 0;
  bool video_offered = false;
  int best = 0;
  const std::string law = audio_law == 1 ? "PCMU" : "PCMA";
  for (int i = 0; parsed && i < plan.media_count; ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, static_cast<guint>(i));
    const std::string kind = gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "";
    if (Refused(media) || SendOnly(media)) continue;
    if (kind == "video" && plan.video_mline < 0) {
      video_offered = true;
      for (const Format& f : FormatsOf(media)) {
        const int fit = H264Fit(f);
        // Strictly greater, so among equal fits the one listed first, which the viewer prefers,
        // wins.
        if (fit > best) {
          best = fit;
          plan.video_pt = f.pt;
          plan.video_fmtp = f.fmtp;
        }
      }
      // A section without usable H.264 leaves this at -1, so that a later video section is still
      // tried.
      if (best > 0) plan.video_mline = i;
    } else if (kind == "audio" && plan.audio_mline < 0 && audio_law >= 0) {
      for (const Format& f : FormatsOf(media)) {
        if (f.name == law && f.rate == 8000) {
          plan.audio_mline = i;
          plan.audio_pt = f.pt;
          break;
        }
      }
    }
  }
  // The plan holds its own copies of the strings, so it outlives the message.
  gst_sdp_message_free(message);
  // The checks go from the most basic fault on, as each one also leaves the later conditions
  // unmet.
  if (!parsed) {
    why = "the offer is not an SDP description";
  } else if (plan.media_count == 0) {
    why = "the offer has no media section";
  } else if (!video_offered) {
    why = "the offer has no video media section the camera could send to (m=video, not sendonly)";
  } else if (plan.video_mline < 0) {
    why = "the offer's video has no H.264 with packetization-mode=1";
  } else {
    return plan;
  }
  return std::nullopt;
}

}  // namespace kit::gateway::webrtc
