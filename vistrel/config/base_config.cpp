#include "config/base_config.h"

#include "config/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelBaseConfig::get_Resolution(ZelVSResolutionMode* pVal) {
  return show_enum(cmd::video_show_resolution, pVal, E_FAIL);
}
// The server knows six resolutions; the object offers the four named ones.
HRESULT ZelBaseConfig::put_Resolution(ZelVSResolutionMode newVal) {
  return set_row(cmd::video_set_resolution, newVal, 0, 3, E_FAIL);
}
HRESULT ZelBaseConfig::get_CameraType(ZelVSCameraType* pVal) {
  return show_enum(cmd::video_show_cameratype, pVal, E_FAIL);
}

HRESULT ZelBaseConfig::get_Compression(short* pVal) {
  return show_number(cmd::video_show_compression, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_Compression(short newVal) {
  return set_number(cmd::video_set_compression, newVal, 0, 255, E_FAIL);
}
HRESULT ZelBaseConfig::get_Brightness(short* pVal) {
  return show_number(cmd::video_show_brightness, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_Brightness(short newVal) {
  return set_number(cmd::video_set_brightness, newVal, 0, 255, E_FAIL);
}
HRESULT ZelBaseConfig::get_Contrast(short* pVal) {
  return show_number(cmd::video_show_contrast, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_Contrast(short newVal) {
  return set_number(cmd::video_set_contrast, newVal, 0, 255, E_FAIL);
}
HRESULT ZelBaseConfig::get_Saturation(short* pVal) {
  return show_number(cmd::video_show_saturation, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_Saturation(short newVal) {
  return set_number(cmd::video_set_saturation, newVal, 0, 255, E_FAIL);
}
HRESULT ZelBaseConfig::get_Hue(short* pVal) {
  return show_number(cmd::video_show_hue, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_Hue(short newVal) {
  return set_number(cmd::video_set_hue, newVal, 0, 255, E_FAIL);
}
HRESULT ZelBaseConfig::get_PIRatio(short* pVal) {
  return show_number(cmd::video_show_piratio, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_PIRatio(short newVal) {
  return set_number(cmd::video_set_piratio, newVal, 0, 255, E_FAIL);
}
HRESULT ZelBaseConfig::get_FrameRate(short* pVal) {
  return show_number(cmd::video_show_framerate, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_FrameRate(short newVal) {
  return set_number(cmd::video_set_framerate, newVal, 1, 30, E_FAIL);
}

HRESULT ZelBaseConfig::get_AudioVolume(ZelVSAudioVolume* pVal) {
  return show_enum(cmd::audio_show_volume, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_AudioVolume(ZelVSAudioVolume newVal) {
  return set_row(cmd::audio_set_volume, newVal, 0, 9, E_FAIL);
}
HRESULT ZelBaseConfig::get_AudioEnabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::audio_show_onoff, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_AudioEnabled(VARIANT_BOOL newVal) {
  return set_switch_row(cmd::audio_set_onoff, newVal);
}
HRESULT ZelBaseConfig::get_AudioDataFormat(ZelVSAudioDataFormat* pVal) {
  return show_enum(cmd::audio_show_dataformat, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_AudioDataFormat(ZelVSAudioDataFormat newVal) {
  return set_row(cmd::audio_set_dataformat, newVal, 0, 1, E_FAIL);
}
HRESULT ZelBaseConfig::get_CMOSFrequency(ZelVSCMOSFREQ* pVal) {
  return show_enum(cmd::video_show_freq, pVal, E_FAIL);
}
HRESULT ZelBaseConfig::put_CMOSFrequency(ZelVSCMOSFREQ newVal) {
  return set_row(cmd::video_set_freq, newVal, 0, 1, E_FAIL);
}
HRESULT ZelBaseConfig::get_AudioBitRate(ZelVSAudioBitRate* pVal) {
  return show_enum(cmd::audio_show_bitrate, pVal, E_POINTER);
}
HRESULT ZelBaseConfig::put_AudioBitRate(ZelVSAudioBitRate newVal) {
  return set_row(cmd::audio_set_bitrate, newVal, 0, 3, E_FAIL);
}

// This one getter asks for the connection before it looks at its pointer.
HRESULT ZelBaseConfig::get_CBR(ZelVSCBR* pVal) {
  if (HRESULT hr = check_links(); hr != S_OK) return hr;
  if (HRESULT hr = check_connected(); hr != S_OK) return hr;
  if (!pVal) return refuse(kErrorInvalidParameter, E_FAIL);
  return read_enum(cmd::video_show_cbr, pVal);
}
HRESULT ZelBaseConfig::put_CBR(ZelVSCBR newVal) {
  return set_row(cmd::video_set_cbr, newVal, 0, 8, E_FAIL);
}

}  // namespace vistrel::config
