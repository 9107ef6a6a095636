// The control's life: construction in its fixed order, COM identity and
// reference counting, the internal interface of the sub-objects, release.
#include "control/zel_vs_qtr.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "config/command_line_client.h"
#include "control/audio_output.h"
#include "control/control_recorder.h"
#include "core/error_codes.h"
#include "registration/dispatch_impl.h"
#include "window/message_box.h"

namespace vistrel {

HRESULT ZelVSQTR::Create(REFIID riid, void** object, const ControlOptions& options) {
  return Create(nullptr, riid, object, options);
}

HRESULT ZelVSQTR::Create(IUnknown* outer, REFIID riid, void** object,
                         const ControlOptions& options) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* control = new (std::nothrow) ZelVSQTR(options);
  if (!control) return E_OUTOFMEMORY;
  control->outer_ = outer;
  control->inner_.AddRef();
  const HRESULT hr = control->inner_.QueryInterface(riid, object);
  control->inner_.Release();
  return hr;
}

ZelVSQTR::ZelVSQTR(const ControlOptions& options)
    : options_(options),
      recorder_(std::make_unique<ControlRecorder>(ControlRecorder::Links{
          [this] { return stream_.server() != 0; },
          [this] { return stream_.LibrarySafeConnected(); },
          [this](short code) { ReportError(code); },
      })),
      stream_(LiveStreamLinks{
          options.libraries,
          [this](short code) { ReportError(code); },
          recorder_.get(),
          &window_,
          options.make_audio_player ? options.make_audio_player : MakeAudioPlayerOutput,
          options.thread_stop_wait_ms,
      }) {
  Construct();
}

void ZelVSQTR::Construct() {
  // The locks are members, made with the object. Then the shared error
  // texts, the client, and the configuration objects in their order; a
  // creation that fails leaves the rest absent, and their properties
  // answer 1027.
  holds_error_table_ = ErrorTextTable::Acquire() != nullptr;
  client_.reset(new (std::nothrow) CommandLineClient);
  if (client_) {
    client_->SetOwner(this);
    if (sub_objects_.CreateAll(this, client_.get(), options_.refuse_sub_object)) return;
  }
  kit::platform::ShowMessageBox(window_.control_window(), "No Enough Memory!", "System Error!");
}

ZelVSQTR::~ZelVSQTR() = default;

bool ZelVSQTR::ReleaseEverything() {
  bool threads_ended = true;
  if (connected_ || stream_.HasResources()) {
    Disconnect();
    // One more round for a thread that was slow to leave.
    threads_ended = !stream_.HasThreads() || stream_.Shutdown();
  }
  hosting_.Shutdown();
  events_.UnadviseAll();
  sub_objects_.ReleaseAll();
  client_.reset();
  if (holds_error_table_) ErrorTextTable::Release();
  holds_error_table_ = false;
  return threads_ended;
}

HRESULT ZelVSQTR::QueryInterface(REFIID riid, void** object) {
  return controlling_unknown()->QueryInterface(riid, object);
}
ULONG ZelVSQTR::AddRef() { return controlling_unknown()->AddRef(); }
ULONG ZelVSQTR::Release() { return controlling_unknown()->Release(); }

HRESULT ZelVSQTR::InternalQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IDispatch || riid == IID_IZelVSQTR) {
    *object = static_cast<IZelVSQTR*>(this);
  } else if (riid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else if (riid == IID_IZelVSMediaTap) {
    *object = static_cast<IZelVSMediaTap*>(&media_tap_);
  } else if (void* hosted = hosting_.Find(riid)) {
    *object = hosted;
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ZelVSQTR::InternalAddRef() { return ++references_; }

ULONG ZelVSQTR::InternalRelease() {
  const ULONG left = --references_;
  if (left != 0) return left;
  // A site or sink that calls back into the control while it is being
  // released must not bring the count to zero a second time.
  references_ = 1u << 30;
  if (ReleaseEverything()) {
    delete this;
  } else {
    // A worker thread did not stop: it may still use the control's stream,
    // window and recorder, so the object stays in memory rather than being
    // freed under it.
    std::fprintf(stderr, "ZelVSQTR: a worker thread did not stop; the control is kept in memory\n");
  }
  return 0;
}

// Dispatch by dispid and by name, from the type library's description.
HRESULT ZelVSQTR::GetTypeInfoCount(UINT* count) {
  return registration::dispatch_type_info_count(count);
}
HRESULT ZelVSQTR::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return registration::dispatch_type_info(registration::describe<IZelVSQTR>(), index, lcid, info);
}
HRESULT ZelVSQTR::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) {
  return registration::dispatch_get_ids_of_names(registration::describe<IZelVSQTR>(), riid, names,
                                                 count, dispids);
}
HRESULT ZelVSQTR::Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) {
  return registration::dispatch_invoke(registration::describe<IZelVSQTR>(),
                                       static_cast<IZelVSQTR*>(this), dispid, riid, flags, params,
                                       result, excepinfo, argErr);
}

HRESULT ZelVSQTR::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return events_.EnumerateSelf(points);
}

HRESULT ZelVSQTR::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (riid != DIID__IZelVSQTREvents) return CONNECT_E_NOCONNECTION;
  events_.AddRef();
  *point = &events_;
  return S_OK;
}

void ZelVSQTR::CopyField(const char (&field)[kTextSize], char* buffer) {
  if (!buffer) return;
  std::lock_guard lock(credentials_mutex_);
  std::memcpy(buffer, field, kTextSize);
}
void ZelVSQTR::CopyServerAddress(char* buffer) { CopyField(address_, buffer); }
void ZelVSQTR::CopyUserName(char* buffer) { CopyField(user_, buffer); }
void ZelVSQTR::CopyPassword(char* buffer) { CopyField(password_, buffer); }

void ZelVSQTR::ReportError(short code) { reporter_.ReportError(code); }
void ZelVSQTR::ReportRS485Received(const char* text, const char* reserved) {
  reporter_.ReportRS485Received(text, reserved);
}
void ZelVSQTR::ReportEventChannelReported(const char* text, const char* reserved) {
  reporter_.ReportEventChannelReported(text, reserved);
}

bool ZelVSQTR::CreateControlWindow(uint64_t parent_window, const kit::platform::Rect& rect) {
  return window_.Create(parent_window, rect, options_.window_backend);
}
void ZelVSQTR::SetControlRect(const kit::platform::Rect& rect) { window_.SetRect(rect); }
void ZelVSQTR::DestroyControlWindow() { window_.Destroy(); }

}  // namespace vistrel
