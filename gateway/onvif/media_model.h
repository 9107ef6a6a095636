#pragma once
// The camera's encoder in ONVIF's terms: its current state and options read
// from the device's settings, and a Set turned into setting writes after
// every value was checked against the options (a value outside them is
// ter:InvalidArgVal, and then nothing is written).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "onvif/device_context.h"

namespace kit::gateway::onvif {

struct Call;

constexpr int kJpegQuality = 85;  // the snapshots' JPEG quality, fixed
constexpr int kH264Quality = 50;  // vsgate's encoder runs at a bit rate, not a quality

struct EncoderState {
  int width = 0;
  int height = 0;
  int frame_rate = 30;
  int kbit = 0;         // the CBR's rate, or the measured one while CBR is off
  int quality = 127;    // 255 - the device's compression
  int gov_length = 30;  // frames from one key frame to the next, as measured
  int key_frame_rate() const { return std::max(1, frame_rate / std::max(1, gov_length)); }
};

struct EncoderOptions {
  std::vector<std::pair<int, int>> resolutions;
  std::pair<int, int> frame_rate{1, 30};
  std::pair<int, int> quality{0, 255};
  std::pair<int, int> kbit{128, 3000};
};

struct EncoderRequest {
  std::optional<double> width, height, quality, frame_rate, interval, kbit, gov_length;
};

EncoderState ReadEncoderState(DeviceContext& device);
EncoderOptions ReadEncoderOptions(DeviceContext& device);
// Throws FaultError (InvalidArgVal for a value outside the options, Action
// when the device refuses a write).
void ApplyEncoderRequest(DeviceContext& device, const EncoderRequest& request);

// vsgate's own encodings of the camera's pictures, each with fixed values:
// JPEG one picture per key frame at the snapshots' quality, H.264 every
// picture at the h264 part's bit rate.
EncoderState FixedJpeg(const EncoderState& camera);
EncoderState FixedH264(const DeviceContext& device, const EncoderState& camera);
// InvalidArgVal unless every value given is the fixed one.
void RequireFixed(const EncoderState& fixed, const EncoderRequest& request);

// The URI a profile of `encoding` plays from ("MPEG4", "JPEG").
std::string StreamUri(const Call& call, const std::string& encoding);

}  // namespace kit::gateway::onvif
