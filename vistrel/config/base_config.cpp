/*
 * Maps the encoding properties onto catalogue rows. Each method names a show or a set row, passes
 * it with the caller's pointer or value to a shared helper, and returns that helper's HRESULT
 * unchanged. The helper follows the property's type: enumerations, plain numbers and switches each
 * have their own pair. No value is kept here between calls, so a setter leaves nothing behind for
 * the matching getter to read.
 */
#include "config/base_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelBaseConfig::get_Resolution(ZelVSResolutionMode* pVal) {
  return show_enum(cmd::video_show_resolution, pVal);
}
// The server knows six resolutions; the object offers the four named ones.
HRESULT ZelBaseConfig::put_Resolution(ZelVSResolutionMode newVal) {
  return set_row(cmd::video_set_resolution, newVal);
}
// Read-only: there is no setter and no set row for the camera type here.
HRESULT ZelBaseConfig::get_CameraType(ZelVSCameraType* pVal) {
  return show_enum(cmd::video_show_cameratype, pVal);
}

HRESULT ZelBaseConfig::get_Compression(short* pVal) {
  return show_number(cmd::video_show_compression, pVal);
}
HRESULT ZelBaseConfig::put_Compression(short newVal) {
  // The number goes on as the caller gave it. The range in a catalogue row applies to number
  // replies, so it does not limit a value being set.
  return set_number(cmd::video_set_compression, newVal);
}
HRESULT ZelBaseConfig::get_Brightness(short* pVal) {
  return show_number(cmd::video_show_brightness, pVal);
}
HRESULT ZelBaseConfig::put_Brightness(short newVal) {
  return set_number(cmd::video_set_brightness, newVal);
}
HRESULT ZelBaseConfig::get_Contrast(short* pVal) {
  return show_number(cmd::video_show_contrast, pVal);
}
HRESULT ZelBaseConfig::put_Contrast(short newVal) {
  return set_number(cmd::video_set_contrast, newVal);
}
HRESULT ZelBaseConfig::get_Saturation(short* pVal) {
  return show_number(cmd::video_show_saturation, pVal);
}
HRESULT ZelBaseConfig::put_Saturation(short newVal) {
  return set_number(cmd::video_set_saturation, newVal);
}
HRESULT ZelBaseConfig::get_Hue(short* pVal) { return show_number(cmd::video_show_hue, pVal); }
HRESULT ZelBaseConfig::put_Hue(short newVal) { return set_number(cmd::video_set_hue, newVal); }
HRESULT ZelBaseConfig::get_PIRatio(short* pVal) {
  return show_number(cmd::video_show_piratio, pVal);
}
HRESULT ZelBaseConfig::put_PIRatio(short newVal) {
  return set_number(cmd::video_set_piratio, newVal);
}
HRESULT ZelBaseConfig::get_FrameRate(short* pVal) {
  return show_number(cmd::video_show_framerate, pVal);
}
HRESULT ZelBaseConfig::put_FrameRate(short newVal) {
  return set_number(cmd::video_set_framerate, newVal);
}

HRESULT ZelBaseConfig::get_AudioVolume(ZelVSAudioVolume* pVal) {
  return show_enum(cmd::audio_show_volume, pVal);
}
HRESULT ZelBaseConfig::put_AudioVolume(ZelVSAudioVolume newVal) {
  return set_row(cmd::audio_set_volume, newVal);
}
HRESULT ZelBaseConfig::get_AudioEnabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::audio_show_onoff, pVal);
}
HRESULT ZelBaseConfig::put_AudioEnabled(VARIANT_BOOL newVal) {
  // VARIANT_TRUE is -1, so a switch cannot pick a table row the way an enumerator can:
  // compose_command fails for a row index outside the table. Hence set_switch_row instead of
  // set_row.
  return set_switch_row(cmd::audio_set_onoff, newVal);
}
HRESULT ZelBaseConfig::get_AudioDataFormat(ZelVSAudioDataFormat* pVal) {
  return show_enum(cmd::audio_show_dataformat, pVal);
}
HRESULT ZelBaseConfig::put_AudioDataFormat(ZelVSAudioDataFormat newVal) {
  return set_row(cmd::audio_set_dataformat, newVal);
}
HRESULT ZelBaseConfig::get_CMOSFrequency(ZelVSCMOSFREQ* pVal) {
  return show_enum(cmd::video_show_freq, pVal);
}
HRESULT ZelBaseConfig::put_CMOSFrequency(ZelVSCMOSFREQ newVal) {
  return set_row(cmd::video_set_freq, newVal);
}
HRESULT ZelBaseConfig::get_AudioBitRate(ZelVSAudioBitRate* pVal) {
  return show_enum(cmd::audio_show_bitrate, pVal);
}
HRESULT ZelBaseConfig::put_AudioBitRate(ZelVSAudioBitRate newVal) {
  return set_row(cmd::audio_set_bitrate, newVal);
}

// This one getter asks for the connection before it looks at its pointer.
HRESULT ZelBaseConfig::get_CBR(ZelVSCBR* pVal) {
  // Anything but S_OK goes straight back to the caller, with pVal neither checked nor written.
  if (HRESULT hr = check_links(); hr != S_OK) return hr;
  if (HRESULT hr = check_connected(); hr != S_OK) return hr;
  // Reached only with a connection: a null pointer on an unconnected control gets the result of
  // check_connected, not kErrorInvalidParameter.
  if (!pVal) return refuse(kErrorInvalidParameter, E_FAIL);
  // The checks have been made above, so this calls read_enum directly where the other enumeration
  // getters use show_enum.
  return read_enum(cmd::video_show_cbr, pVal);
}
HRESULT ZelBaseConfig::put_CBR(ZelVSCBR newVal) { return set_row(cmd::video_set_cbr, newVal); }

}  // namespace vistrel::config
