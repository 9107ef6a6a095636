/*
 * Checks the host's arguments, translates COM values and passes the calls on to the shared
 * MediaState; it takes no lock itself, because the switches are atomics and the sinks and the
 * latest picture do their own locking.
 */
#include "control/media_tap.h"

namespace vistrel {
namespace {

// VARIANT_TRUE is -1; a plain cast of true would give 1, which the setters below take for off.
VARIANT_BOOL AsVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

HRESULT MediaTap::AddSink(IZelVSMediaSink* sink) {
  if (sink == nullptr) return E_POINTER;
  return state_.sinks.Add(sink) ? S_OK : S_FALSE;
}

// May block while a callback runs on a worker thread; after S_OK the sink is not called again.
HRESULT MediaTap::RemoveSink(IZelVSMediaSink* sink) {
  if (sink == nullptr) return E_POINTER;
  // From inside a callback the removal would wait for itself.
  if (state_.sinks.InCallback()) return E_UNEXPECTED;
  return state_.sinks.Remove(sink) ? S_OK : S_FALSE;
}

// As everywhere in the control, only VARIANT_TRUE counts as true.
HRESULT MediaTap::put_SoundOutput(VARIANT_BOOL on) {
  // A host that passes 1 turns the sound off.
  state_.sound_output = on == VARIANT_TRUE;
  return S_OK;
}

HRESULT MediaTap::get_SoundOutput(VARIANT_BOOL* on) {
  if (on == nullptr) return E_POINTER;
  *on = AsVariantBool(state_.sound_output);
  return S_OK;
}

HRESULT MediaTap::put_PictureConsumer(VARIANT_BOOL on) {
  state_.picture_consumer = on == VARIANT_TRUE;
  return S_OK;
}

HRESULT MediaTap::get_PictureConsumer(VARIANT_BOOL* on) {
  if (on == nullptr) return E_POINTER;
  *on = AsVariantBool(state_.picture_consumer);
  return S_OK;
}

HRESULT MediaTap::GetPicture(uint64_t newer_than, uint8_t* buffer, int32_t buffer_size,
                             ZelVSPicture* picture) {
  // Null pointers are left to CopyTo, which has its own E_POINTER result.
  return state_.latest.CopyTo(newer_than, buffer, buffer_size, picture);
}

HRESULT MediaTap::GetCounters(ZelVSStreamCounters* counters) {
  if (counters == nullptr) return E_POINTER;
  *counters = state_.counters.Snapshot();
  return S_OK;
}

HRESULT MediaTap::put_Pacing(ZelVSPacing pacing) {
  // Pacing is kept as one bool, so an unknown value let through would read back as zelPacingTick.
  if (pacing != zelPacingTick && pacing != zelPacingArrival) return E_INVALIDARG;
  state_.arrival_pacing = pacing == zelPacingArrival;
  return S_OK;
}

HRESULT MediaTap::get_Pacing(ZelVSPacing* pacing) {
  if (pacing == nullptr) return E_POINTER;
  *pacing = state_.arrival_pacing ? zelPacingArrival : zelPacingTick;
  return S_OK;
}

}  // namespace vistrel
