#pragma once
// IZelVSMediaTap, the control's media extension (vistrel_media.h), as a
// part of the control: its IUnknown is the control's, and what it switches
// and reads is the live stream's MediaState.
#include "control/media_state.h"
#include "vistrel_media.h"

namespace vistrel {

class MediaTap final : public IZelVSMediaTap {
 public:
  // `control`: the control's own unknown, which counts the references.
  MediaTap(IUnknown* control, MediaState& state) : control_(control), state_(state) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return control_->QueryInterface(riid, object);
  }
  ULONG AddRef() override { return control_->AddRef(); }
  ULONG Release() override { return control_->Release(); }

  HRESULT AddSink(IZelVSMediaSink* sink) override;
  HRESULT RemoveSink(IZelVSMediaSink* sink) override;
  HRESULT put_SoundOutput(VARIANT_BOOL on) override;
  HRESULT get_SoundOutput(VARIANT_BOOL* on) override;
  HRESULT put_PictureConsumer(VARIANT_BOOL on) override;
  HRESULT get_PictureConsumer(VARIANT_BOOL* on) override;
  HRESULT GetPicture(uint64_t newer_than, uint8_t* buffer, int32_t buffer_size,
                     ZelVSPicture* picture) override;
  HRESULT GetCounters(ZelVSStreamCounters* counters) override;
  HRESULT put_Pacing(ZelVSPacing pacing) override;
  HRESULT get_Pacing(ZelVSPacing* pacing) override;

 private:
  IUnknown* const control_;
  MediaState& state_;
};

}  // namespace vistrel
