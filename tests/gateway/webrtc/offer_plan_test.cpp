// Which of a viewer's offered media sections get the picture and the sound.
#include <gtest/gtest.h>

#include "webrtc/offer_plan.h"

namespace kit::gateway::webrtc {
namespace {

std::string Offer(const std::string& media) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n" + media;
}

// Three payload types, of which one is usable: 96 is VP8, 102 is H.264 in packetization mode 0,
// and 127 is H.264 main profile in mode 1.
const std::string kVideo =
    "m=video 9 UDP/TLS/RTP/SAVPF 96 102 127\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=recvonly\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:102 H264/90000\r\na=fmtp:102 "
    "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"
    "a=rtpmap:127 H264/90000\r\na=fmtp:127 "
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n";
const std::string kAudio =
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=recvonly\r\n"
    "a=rtpmap:111 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";

TEST(OfferPlan, PicksTheH264ThatTakesConstrainedBaselineAndTheCamerasLaw) {
  std::string why;
  // The second argument selects the law: 0 expects payload type 8 (A-law), 1 expects 0 (mu-law),
  // and -1 expects no audio.
  auto plan = PlanOffer(Offer(kVideo + kAudio), 0, why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->video_mline, 0);
  EXPECT_EQ(plan->video_pt, 127);  // mode 0 is left out
  EXPECT_EQ(plan->audio_mline, 1);
  EXPECT_EQ(plan->audio_pt, 8);
  // With the sections swapped, video keeps mid 0 but is expected at index 1: the plan counts
  // positions, not mids.
  plan = PlanOffer(Offer(kAudio + kVideo), 1, why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->video_mline, 1);
  EXPECT_EQ(plan->audio_mline, 0);
  EXPECT_EQ(plan->audio_pt, 0);
  // A constrained-baseline offer wins over main.
  const std::string baseline = kVideo +
                               "a=rtpmap:125 H264/90000\r\na=fmtp:125 "
                               "packetization-mode=1;profile-level-id=42e01f\r\n";
  // The m= line lists the payload types on offer, so 125 has to be added there too. It stands
  // behind 127, so list order cannot be why it wins.
  std::string with_125 = baseline;
  with_125.replace(with_125.find("96 102 127"), 10, "96 102 127 125");
  plan = PlanOffer(Offer(with_125), 0, why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->video_pt, 125);
  // This offer has no audio section, hence -1 although a law was asked for.
  EXPECT_EQ(plan->audio_mline, -1);
  // A camera without sound answers no audio.
  plan = PlanOffer(Offer(kVideo + kAudio), -1, why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->audio_mline, -1);
}

TEST(OfferPlan, RefusalsNameWhatIsMissing) {
  // A viewer that only sends would not take the picture, so its section does not count as video.
  std::string sendonly = kVideo;
  sendonly.replace(sendonly.find("recvonly"), 8, "sendonly");
  // Port 0 marks a media section as refused in SDP.
  std::string refused = kVideo;
  refused.replace(refused.find("m=video 9"), 9, "m=video 0");
  // Here a video section exists, so the refusal must name the codec and mode rather than say there
  // is no video.
  std::string vp8 = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
  struct Case {
    std::string sdp, words;
  } cases[] = {
      {"", "not an SDP"},
      {"hello world", "not an SDP"},
      {Offer(""), "no media"},
      {Offer(kAudio), "no video"},
      {Offer(sendonly + kAudio), "no video"},
      {Offer(refused + kAudio), "no video"},
      {Offer(vp8 + kAudio), "H.264 with packetization-mode=1"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the words found cannot be left over from an earlier refusal.
    std::string why;
    EXPECT_FALSE(PlanOffer(c.sdp, 0, why)) << c.sdp;
    EXPECT_NE(why.find(c.words), std::string::npos) << c.sdp << " -> " << why;
  }
}

}  // namespace
}  // namespace kit::gateway::webrtc
