// The imaging service (ver20) on the camera's picture settings: each ONVIF
// setting is one of the device's, with the range the type library gives it.
#include <cmath>
#include <cstdlib>

#include "onvif/device_settings.h"
#include "onvif/operation.h"
#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

// Pairs an ONVIF element name with the device setting that holds its value. The read, the options
// and the Set all loop over the table of these rows, so one more row covers all three.
struct ImagingRow {
  const char* element;  // in tt:ImagingSettings20 and tt:ImagingOptions20
  const char* setting;  // the device's
};
constexpr ImagingRow kImaging[] = {
    {"Brightness", "Base.Brightness"},
    {"ColorSaturation", "Base.Saturation"},
    {"Contrast", "Base.Contrast"},
};

// The camera has one video source, "vs0". Another token, an empty one included, ends in NoSource
// before a handler reads or writes a setting.
void RequireSource(const Call& call) {
  const std::string token = Arg(call, "VideoSourceToken");
  if (token != "vs0") throw FaultError(FaultKind::NoSource, "no video source \"" + token + "\"");
}

// Falls back to 0..255 when no range is known for the setting. GetOptions and SetImagingSettings
// both ask here, so the limits offered are the limits enforced.
std::pair<long, long> RangeOf(const Call& call, const ImagingRow& row) {
  return call.device.values.Range(row.setting).value_or(std::make_pair(0L, 255L));
}

void GetServiceCapabilities(Call& call) { AddCapabilitiesOf(call.out, "timg"); }

void GetImagingSettings(Call& call) {
  RequireSource(call);
  pugi::xml_node s = Add(call.out, "timg:ImagingSettings");
  for (const auto& row : kImaging) {
    // The -1 marks a value that could not be had; the element is then left out rather than
    // reported with a made-up number.
    const long value = call.device.values.Number(call.device.camera.name, row.setting, -1);
    if (value >= 0) Add(s, (std::string("tt:") + row.element).c_str(), value);
  }
}

void GetOptions(Call& call) {
  RequireSource(call);
  pugi::xml_node o = Add(call.out, "timg:ImagingOptions");
  for (const auto& row : kImaging) {
    const auto [lo, hi] = RangeOf(call, row);
    pugi::xml_node r = Add(o, (std::string("tt:") + row.element).c_str());
    Add(r, "tt:Min", lo);
    Add(r, "tt:Max", hi);
  }
}

void SetImagingSettings(Call& call) {
  RequireSource(call);
  const pugi::xml_node settings = Child(call.in, "ImagingSettings");
  std::vector<std::pair<const ImagingRow*, long>> writes;
  // Every value is checked before any is written.
  for (const auto& row : kImaging) {
    const pugi::xml_node n = Child(settings, row.element);
    // A setting absent from the request keeps its present value.
    if (!n) continue;
    const std::string text = n.child_value();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const auto [lo, hi] = RangeOf(call, row);
    // strtod stops at the first character it cannot use, so "12x" leaves end on the x. An empty
    // text also ends on the terminator and needs its own check. The range is tested before
    // rounding: with 0..255, 255.4 is refused, not rounded to 255.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < lo || value > hi)
      throw FaultError(FaultKind::InvalidArgVal, std::string(row.element) + " \"" + text +
                                                     "\" is outside " + std::to_string(lo) + ".." +
                                                     std::to_string(hi));
    // Rounds halves away from zero, so 127.5 is written as 128; the limits are whole numbers, so
    // rounding cannot leave the range.
    writes.emplace_back(&row, std::lround(value));
  }
  // The first refused write throws, and the rows after it are not sent.
  for (const auto& [row, value] : writes) {
    const CommandResult r = call.device.values.Write(call.device.camera.name, row->setting, value);
    if (!r.ok()) throw FaultError(FaultKind::Action, std::string(row->element) + ": " + r.message);
  }
}

void GetStatus(Call& call) {
  RequireSource(call);
  Add(call.out, "timg:Status");
}

constexpr Operation kOperations[] = {
    {"timg", "GetServiceCapabilities", true, GetServiceCapabilities},
    {"timg", "GetImagingSettings", false, GetImagingSettings},
    {"timg", "GetOptions", false, GetOptions},
    {"timg", "SetImagingSettings", false, SetImagingSettings},
    {"timg", "GetStatus", false, GetStatus},
};

}  // namespace

std::span<const Operation> ImagingOperations() { return kOperations; }

}  // namespace kit::gateway::onvif
