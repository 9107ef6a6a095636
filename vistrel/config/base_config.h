/*
 * Declares the property object through which a host reads and changes the encoding settings.
 * Getters fill the caller's pointer, setters take the value directly, and both answer with an
 * HRESULT. The class adds no data members, so any state the calls need lies in the ConfigObject
 * base.
 */
#pragma once
// Video and audio encoding settings. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

// The class passes itself to its base as a template argument, so the base can know the concrete
// type at compile time.
class ZelBaseConfig final : public ConfigObject<ZelBaseConfig, IZelVSBase> {
 public:
  HRESULT get_Resolution(ZelVSResolutionMode* pVal) override;
  HRESULT put_Resolution(ZelVSResolutionMode newVal) override;
  HRESULT get_CameraType(ZelVSCameraType* pVal) override;
  HRESULT get_Compression(short* pVal) override;
  HRESULT put_Compression(short newVal) override;
  HRESULT get_Brightness(short* pVal) override;
  HRESULT put_Brightness(short newVal) override;
  HRESULT get_Contrast(short* pVal) override;
  HRESULT put_Contrast(short newVal) override;
  HRESULT get_Saturation(short* pVal) override;
  HRESULT put_Saturation(short newVal) override;
  HRESULT get_Hue(short* pVal) override;
  HRESULT get_AudioVolume(ZelVSAudioVolume* pVal) override;
  HRESULT put_AudioVolume(ZelVSAudioVolume newVal) override;
  HRESULT get_AudioEnabled(VARIANT_BOOL* pVal) override;
  HRESULT put_AudioEnabled(VARIANT_BOOL newVal) override;
  HRESULT get_AudioDataFormat(ZelVSAudioDataFormat* pVal) override;
  HRESULT put_AudioDataFormat(ZelVSAudioDataFormat newVal) override;
  HRESULT get_CMOSFrequency(ZelVSCMOSFREQ* pVal) override;
  HRESULT put_CMOSFrequency(ZelVSCMOSFREQ newVal) override;
  HRESULT get_AudioBitRate(ZelVSAudioBitRate* pVal) override;
  HRESULT put_AudioBitRate(ZelVSAudioBitRate newVal) override;
  HRESULT get_CBR(ZelVSCBR* pVal) override;
  HRESULT put_CBR(ZelVSCBR newVal) override;
  // These overrides stand apart from get_Hue without effect: the interface's own declaration fixes
  // the order of the virtual methods, not this list.
  HRESULT put_Hue(short newVal) override;
  HRESULT get_PIRatio(short* pVal) override;
  HRESULT put_PIRatio(short newVal) override;
  HRESULT get_FrameRate(short* pVal) override;
  HRESULT put_FrameRate(short newVal) override;
};

}  // namespace vistrel::config
