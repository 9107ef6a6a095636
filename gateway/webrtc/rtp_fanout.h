#pragma once
// One RTP payloading of a camera's picture or sound, shared by every viewer
// that negotiated the same payload type: what goes in (H.264 access units,
// or 16-bit PCM) is payloaded once, on the caller's thread, and each viewer
// gets the same RTP buffers, one list per input, leaving it only its own
// SRTP and ICE. One sequence of RTP numbers and one SSRC for all: a viewer
// that joins starts at the next key frame and its sequence at whatever
// number that frame's first packet has, as RTP allows.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstBufferList GstBufferList;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace kit::gateway::webrtc {

class RtpViewer {
 public:
  virtual ~RtpViewer() = default;
  // The packets of one input, in order; `key`: they start a key frame
  // (always so for sound). The list is lent: take a reference to keep it.
  // Called on the pushing thread with the fanout's lock held: return quickly.
  virtual void OnRtp(GstBufferList* packets, bool key) = 0;
};

class RtpFanout {
 public:
  // `payloader`: a GStreamer bin description taking `input_caps` and giving
  // RTP ("rtph264pay pt=102 ..."); its element with an "ssrc" property (the
  // payloader) sends as `ssrc`. Null with `why` when it cannot be built.
  static std::unique_ptr<RtpFanout> Make(const std::string& input_caps,
                                         const std::string& payloader, std::uint32_t ssrc,
                                         std::string& why);
  ~RtpFanout();
  RtpFanout(const RtpFanout&) = delete;
  RtpFanout& operator=(const RtpFanout&) = delete;

  std::uint32_t ssrc() const { return ssrc_; }
  void Add(RtpViewer* viewer);
  // The viewers left; once it returns, `viewer` is not called again.
  std::size_t Remove(RtpViewer* viewer);

  // Payloads `input` (taken) and hands its packets to every viewer.
  void Push(GstBuffer* input);

  // Packets made so far.
  std::uint64_t packets() const;

 private:
  RtpFanout() = default;
  struct Pads;  // the functions of `out_`

  std::uint32_t ssrc_ = 0;
  GstElement* bin_ = nullptr;
  GstPad* in_ = nullptr;   // ours, linked to the payloader's sink
  GstPad* out_ = nullptr;  // ours, the payloader's source is linked to it

  mutable std::mutex mutex_;  // everything below; held through a Push
  std::vector<RtpViewer*> viewers_;
  GstBufferList* collected_ = nullptr;  // the packets of the input being pushed
  std::uint64_t packets_ = 0;
};

}  // namespace kit::gateway::webrtc
