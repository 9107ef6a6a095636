/*
 * Translates between the camera's raw settings and an encoder described by picture size, frame
 * rate, quality and bit rate. Reading combines stored settings with the hub's live stream status,
 * because size and key-frame distance come from the stream itself. A Set for the camera's encoder
 * is compared with a fresh state and fresh options, and the values that differ are written once
 * all checks have passed. The fixed JPEG and H.264 states are derived from the camera's state, and
 * a Set on them can do no more than repeat their values.
 */
#include "onvif/media_model.h"

#include <cmath>

#include "onvif/device_settings.h"
#include "onvif/operation.h"

namespace kit::gateway::onvif {
namespace {

// The device's resolution modes and the picture each gives on a PAL and on
// an NTSC camera.
struct ResolutionRow {
  const char* mode;
  int pal_width, pal_height;
  int ntsc_width, ntsc_height;
};
// The first row's PAL size also serves as the assumed picture while no valid stream is known, so
// D1 has to stay on top.
constexpr ResolutionRow kResolutions[] = {
    {"zelResolutionModeD1", 720, 576, 720, 480},
    {"zelResolutionModeFIELD", 720, 288, 720, 288},
    {"zelResolutionModeCIF", 352, 288, 352, 240},
    {"zelResolutionModeQCIF", 176, 144, 176, 144},
};

// The device's constant bit rates; "zelCBRDisable" leaves the rate to the
// compression setting.
struct BitrateRow {
  const char* cbr;
  int kbit;
};
// Keep the rates ascending: the first and last rows give the range offered, and the search for a
// requested rate takes the last row that fits.
constexpr BitrateRow kBitrates[] = {
    {"zelCBR128K", 128}, {"zelCBR256K", 256},   {"zelCBR384K", 384}, {"zelCBR512K", 512},
    {"zelCBR1Mb", 1000}, {"zelCBR1p5Mb", 1500}, {"zelCBR2Mb", 2000}, {"zelCBR3Mb", 3000},
};

constexpr const char* kFrameRate = "Base.FrameRate";
// Runs against ONVIF's quality: the two are converted with 255 - x in both directions.
constexpr const char* kCompression = "Base.Compression";
// Holds one of the device's named constants, not a rate, so a value read from it is matched
// against the constants in kBitrates.
constexpr const char* kCbr = "Base.CBR";
constexpr const char* kResolution = "Base.Resolution";
constexpr const char* kCameraType = "Base.CameraType";

// A failed read or a value that is not a string counts as PAL.
bool IsNtsc(DeviceContext& device) {
  const auto type = device.values.Read(device.camera.name, kCameraType);
  return type && type->is_string() && type->get<std::string>() == "zelNTSCCamera";
}

std::pair<int, int> RangeOf(DeviceContext& device, const char* path, std::pair<int, int> fallback) {
  const auto r = device.values.Range(path);
  return r ? std::make_pair(static_cast<int>(r->first), static_cast<int>(r->second)) : fallback;
}

// Formats with %g so that a whole number shows no decimals: 30 prints as "30", 29.5 as "29.5". It
// does not return, so callers need no branch after it.
[[noreturn]] void Outside(const std::string& what, double value, const std::string& allowed) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  throw FaultError(FaultKind::InvalidArgVal, what + " " + text + " is outside " + allowed);
}

// Turns a refused write into an Action fault that names the setting, which also stops the caller's
// remaining writes.
void Write(DeviceContext& device, const char* path, const nlohmann::json& value) {
  const CommandResult r = device.values.Write(device.camera.name, path, value);
  if (!r.ok()) throw FaultError(FaultKind::Action, std::string(path) + ": " + r.message);
}

}  // namespace

EncoderState ReadEncoderState(DeviceContext& device) {
  const std::string& name = device.camera.name;
  EncoderState e;
  const auto status = device.hub.Status(name);
  // The picture size is taken from the running stream, not from the resolution setting. Without a
  // valid stream the PAL D1 size, 720x576, stands in.
  if (status && status->stream.valid()) {
    e.width = status->stream.width;
    e.height = status->stream.height;
  } else {
    e.width = kResolutions[0].pal_width;
    e.height = kResolutions[0].pal_height;
  }
  e.frame_rate = static_cast<int>(device.values.Number(name, kFrameRate, 30));
  // Compression 55 reads as quality 200; the fallback of 128 gives 127, the default in
  // EncoderState.
  e.quality = 255 - static_cast<int>(device.values.Number(name, kCompression, 128));
  const long cbr = device.values.Number(name, kCbr, 0);
  // Starts with the measured rate, 1500000 bit/s giving 1500. The loop below replaces it when the
  // CBR setting matches a known rate, so the measurement stands only while none matches.
  e.kbit = status ? static_cast<int>(status->counters.bit_rate / 1000) : 0;
  for (const auto& row : kBitrates)
    if (device.values.Constant(kCbr, row.cbr) == cbr) e.kbit = row.kbit;
  // Two key frames are needed before the ratio says anything about their distance; until then the
  // default of 30 stays. 3000 frames with 100 key frames give 30.
  if (status && status->counters.key_frames > 1)
    e.gov_length = static_cast<int>(std::lround(static_cast<double>(status->counters.frames) /
                                                static_cast<double>(status->counters.key_frames)));
  return e;
}

EncoderOptions ReadEncoderOptions(DeviceContext& device) {
  EncoderOptions o;
  const bool ntsc = IsNtsc(device);
  // The sizes follow the camera type, so the D1 row is offered as 720x576 on PAL and 720x480 on
  // NTSC.
  for (const auto& row : kResolutions)
    o.resolutions.emplace_back(ntsc ? row.ntsc_width : row.pal_width,
                               ntsc ? row.ntsc_height : row.pal_height);
  // Passes the default as its own fallback, so 1..30 stays when the type library has no range.
  o.frame_rate = RangeOf(device, kFrameRate, o.frame_rate);
  const auto compression = RangeOf(device, kCompression, {0, 255});
  // The ends swap because quality is inverted: compression 10..200 becomes quality 55..245.
  o.quality = {255 - compression.second, 255 - compression.first};
  o.kbit = {kBitrates[0].kbit, kBitrates[std::size(kBitrates) - 1].kbit};
  return o;
}

// Size, bit rate and key-frame distance stay the camera's. One picture per key frame makes the
// rate frame_rate / gov_length in whole numbers, at least 1: 25 and 12 give 2.
EncoderState FixedJpeg(const EncoderState& camera) {
  EncoderState e = camera;
  e.quality = kJpegQuality;
  e.frame_rate = camera.key_frame_rate();
  return e;
}

EncoderState FixedH264(const DeviceContext& device, const EncoderState& camera) {
  EncoderState e = camera;
  e.quality = kH264Quality;
  // A configured rate above 0 wins. Otherwise the picture size decides: 720x576 gives 720 * 576 *
  // 25 * 0.2 / 1000 = 2073.6, rounded to 2074. The camera's actual frame rate does not enter into
  // it.
  const int kbit = device.camera.h264_kbit;
  // The h264 part's default: about 0.2 bit per pixel at 25 pictures a second.
  e.kbit = kbit > 0 ? kbit
                    : static_cast<int>(std::lround(camera.width * camera.height * 25 * 0.2 / 1000));
  return e;
}

void RequireFixed(const EncoderState& fixed, const EncoderRequest& r) {
  // An absent value passes, and a given one is rounded first, so 85.4 matches a fixed 85. The same
  // rule decides in ApplyEncoderRequest what counts as a change.
  auto differs = [](const std::optional<double>& wanted, int have) {
    return wanted && std::lround(*wanted) != have;
  };
  if (r.interval && std::lround(*r.interval) != 1) Outside("EncodingInterval", *r.interval, "1..1");
  // The width may be absent when the height alone differs, hence the fallback in the message.
  if (differs(r.width, fixed.width) || differs(r.height, fixed.height))
    Outside("Resolution width", r.width.value_or(fixed.width), "the camera's picture");
  if (differs(r.quality, fixed.quality))
    Outside("Quality", *r.quality,
            std::to_string(fixed.quality) + ".." + std::to_string(fixed.quality));
  if (differs(r.frame_rate, fixed.frame_rate))
    Outside("FrameRateLimit", *r.frame_rate,
            std::to_string(fixed.frame_rate) + ".." + std::to_string(fixed.frame_rate));
  if (differs(r.kbit, fixed.kbit))
    Outside("BitrateLimit", *r.kbit,
            std::to_string(fixed.kbit) + ".." + std::to_string(fixed.kbit));
}

void ApplyEncoderRequest(DeviceContext& device, const EncoderRequest& r) {
  if (r.interval && std::lround(*r.interval) != 1) Outside("EncodingInterval", *r.interval, "1..1");
  // The ranges of the type library first: a value outside them costs the
  // camera no exchange at all.
  const auto frame_rate = RangeOf(device, kFrameRate, {1, 30});
  if (r.frame_rate && (*r.frame_rate < frame_rate.first || *r.frame_rate > frame_rate.second))
    Outside("FrameRateLimit", *r.frame_rate,
            std::to_string(frame_rate.first) + ".." + std::to_string(frame_rate.second));
  const EncoderState now = ReadEncoderState(device);
  const EncoderOptions o = ReadEncoderOptions(device);
  auto differs = [](const std::optional<double>& wanted, int have) {
    return wanted && std::lround(*wanted) != have;
  };
  // The key-frame interval is the camera's own and not a setting: GovLength
  // is reported as measured and a Set's value is not checked against it.
  // Every value is checked before anything is written.
  const char* mode = nullptr;
  // A size equal to the present one is not looked up, so a client can send back what it read even
  // if the table has no such row. When one side alone is given, the other is filled in from the
  // current picture.
  if (differs(r.width, now.width) || differs(r.height, now.height)) {
    const int w = static_cast<int>(std::lround(r.width.value_or(now.width)));
    const int h = static_cast<int>(std::lround(r.height.value_or(now.height)));
    const bool ntsc = IsNtsc(device);
    for (const auto& row : kResolutions)
      if ((ntsc ? row.ntsc_width : row.pal_width) == w &&
          (ntsc ? row.ntsc_height : row.pal_height) == h)
        mode = row.mode;
    if (!mode)
      throw FaultError(FaultKind::InvalidArgVal, "resolution " + std::to_string(w) + "x" +
                                                     std::to_string(h) + " is not offered");
  }
  if (r.frame_rate && (*r.frame_rate < o.frame_rate.first || *r.frame_rate > o.frame_rate.second))
    Outside("FrameRateLimit", *r.frame_rate,
            std::to_string(o.frame_rate.first) + ".." + std::to_string(o.frame_rate.second));
  if (r.quality && (*r.quality < o.quality.first || *r.quality > o.quality.second))
    Outside("Quality", *r.quality,
            std::to_string(o.quality.first) + ".." + std::to_string(o.quality.second));
  const char* cbr = nullptr;
  // An unchanged rate skips the range check. With CBR off the reported rate is a measurement,
  // perhaps 3400, and sending it back must neither fail nor switch CBR on. A change to 1200 picks
  // the 1000 row; the lower limit of 128 guarantees that some row fits.
  if (differs(r.kbit, now.kbit)) {
    if (*r.kbit < o.kbit.first || *r.kbit > o.kbit.second)
      Outside("BitrateLimit", *r.kbit,
              std::to_string(o.kbit.first) + ".." + std::to_string(o.kbit.second));
    // The largest of the device's rates that keeps within the limit.
    for (const auto& row : kBitrates)
      if (row.kbit <= *r.kbit) cbr = row.cbr;
  }
  // From here on the camera is changed. Only values that differ are written, and a refusal throws
  // before the next write.
  if (mode) Write(device, kResolution, mode);
  if (differs(r.frame_rate, now.frame_rate)) Write(device, kFrameRate, std::lround(*r.frame_rate));
  if (differs(r.quality, now.quality)) Write(device, kCompression, 255 - std::lround(*r.quality));
  if (cbr) Write(device, kCbr, cbr);
}

std::string StreamUri(const Call& call, const std::string& encoding) {
  const auto& s = *call.device.settings;
  // The JPEG stream is served over HTTP by the gateway itself, so it is answered before the RTSP
  // check and works with RTSP off.
  if (encoding == "JPEG") return ServiceUrl(call, "live.mjpeg");
  if (!s.rtsp_enabled) throw FaultError(FaultKind::Action, "vsgate's RTSP server is off");
  // A wildcard listen address is nothing a client can connect to, so the host of the call is used
  // instead.
  const std::string host =
      s.rtsp_host.empty() || s.rtsp_host == "0.0.0.0" ? call.host : s.rtsp_host;
  // The codec's own path: the camera's plain URL may be either (rtsp_codec).
  return "rtsp://" + host + ":" + std::to_string(s.rtsp_port) + "/" + call.device.camera.name +
         (encoding == "H264" ? "/h264" : "/mpeg4");
}

}  // namespace kit::gateway::onvif
