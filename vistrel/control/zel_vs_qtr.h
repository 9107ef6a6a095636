#pragma once
// The control ZelVSQTR: the one object a host creates. It keeps the server's
// address and credentials, connects and disconnects the live stream, owns
// the command-line client (which also carries the channels' connections
// and the PTZ request worker) and the fifteen configuration objects that
// its properties hand out, and raises the host's events through its
// connection point.
//
// All COM calls arrive on the host's thread. The sub-objects call the
// internal interface (ControlServices) from the host's thread and from their own
// workers; the credential fields are read under a lock for them.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "control/control_window.h"
#include "control/event_reporter.h"
#include "control/event_source.h"
#include "control/hosting/control_hosting.h"
#include "control/hosting/inner_unknown.h"
#include "control/live_stream.h"
#include "control/media_tap.h"
#include "control/sub_objects.h"
#include "core/control_services.h"

namespace vistrel {

class CommandLineClient;
class ControlRecorder;

// Seams for tests and embedding hosts; the defaults are the product's.
struct ControlOptions {
  const StreamLibraries* libraries = &LinkedStreamLibraries();
  // Null: the system's wave output.
  std::function<std::unique_ptr<AudioOutput>()> make_audio_player;
  uint32_t thread_stop_wait_ms = 5000;
  // Test seam: the configuration object at this index (creation order) is
  // not created, as when memory runs out during construction.
  int refuse_sub_object = -1;
  // How the control's window is made when the host activates it.
  kit::platform::WindowBackend window_backend = kit::platform::WindowBackend::kAuto;
};

class ZelVSQTR final : public ControlServices, public IConnectionPointContainer {
 public:
  static constexpr size_t kMaxAddressLength = 32;
  static constexpr size_t kMaxCredentialLength = 127;
  static constexpr short kDefaultTimeOut = 10000;
  static constexpr short kMaxTimeOut = 30000;

  // A new control with one reference, handed out as `riid`.
  static HRESULT Create(REFIID riid, void** object, const ControlOptions& options = {});
  // The same inside an outer object (`outer` may be null): `riid` must then
  // be IID_IUnknown, and the control's inner unknown is handed out.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** object,
                        const ControlOptions& options = {});

  // IUnknown: every interface's goes to the controlling unknown (the outer
  // object when aggregated).
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                        DISPID* dispids) override;
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) override;
  // IZelVSQTR
  HRESULT Connect(BSTR bstrIPAddress, BSTR bstrUserName, BSTR bstrPassword) override;
  HRESULT Disconnect() override;
  HRESULT get_Base(IZelVSBase** pVal) override;
  HRESULT get_Log(IZelVSLOG** pVal) override;
  HRESULT get_System(IZelVSSystem** pVal) override;
  HRESULT get_SMTP(IZelVSSMTP** pVal) override;
  HRESULT get_User(IZelVSUser** pVal) override;
  HRESULT get_RS485(IZelVSRS485** pVal) override;
  HRESULT get_EmbededMotionDetection(IZelVSEmbeddedMotionDection** pVal) override;
  HRESULT get_SNTP(IZelVSSNTP** pVal) override;
  HRESULT get_FTP(IZelVSFTP** pVal) override;
  HRESULT get_Net(IZelVSNet** pVal) override;
  HRESULT get_TimeOut(short* pVal) override;
  HRESULT put_TimeOut(short newVal) override;
  HRESULT get_EventChannel(IZelVSEventChannel** pVal) override;
  HRESULT get_PTZ(IZelVSPTZ** pVal) override;
  HRESULT get_GPIO(IZelVSGPIO** pVal) override;
  HRESULT get_PPPOE(IZelVSPPPOE** pVal) override;
  HRESULT get_Utility(IZelVSUtility** pVal) override;
  HRESULT get_IsConnecting(VARIANT_BOOL* pVal) override;
  HRESULT get_IsConnected(VARIANT_BOOL* pVal) override;
  HRESULT get_IsDisconnected(VARIANT_BOOL* pVal) override;
  HRESULT StartSaveFile(BSTR szFileName, VARIANT_BOOL bVideo, VARIANT_BOOL bAudio) override;
  HRESULT StopSaveFile() override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // ControlServices
  void CopyServerAddress(char* buffer) override;
  void CopyUserName(char* buffer) override;
  void CopyPassword(char* buffer) override;
  void ReportError(short code) override;
  void ReportRS485Received(const char* text, const char* reserved) override;
  void ReportEventChannelReported(const char* text, const char* reserved) override;

  // The window, as the hosting code and headless hosts drive it: created on
  // activation as a child of the host's X11 window (0: a top-level window),
  // moved and resized with the control, destroyed on deactivation.
  bool CreateControlWindow(uint64_t parent_window, const kit::platform::Rect& rect);
  void SetControlRect(const kit::platform::Rect& rect);
  void DestroyControlWindow();
  ControlWindow& window() { return window_; }

  // State for tests and diagnostics.
  bool connected_flag() const { return connected_ != 0; }
  LiveStream& stream() { return stream_; }
  EventSource& event_source() { return events_; }
  CommandLineClient* command_line_client() const { return client_.get(); }
  hosting::ControlHosting& hosting() { return hosting_; }

 private:
  explicit ZelVSQTR(const ControlOptions& options);
  ~ZelVSQTR();

  // The non-delegating unknown's side (hosting::InnerUnknown).
  friend class hosting::InnerUnknown<ZelVSQTR>;
  HRESULT InternalQueryInterface(REFIID riid, void** object);
  ULONG InternalAddRef();
  ULONG InternalRelease();
  IUnknown* controlling_unknown() { return outer_ ? outer_ : &inner_; }

  void Construct();
  // Disconnect and the release order; false when a worker thread is stuck.
  bool ReleaseEverything();
  HRESULT Refuse(short code, HRESULT hr) {
    ReportError(code);
    return hr;
  }
  HRESULT HandOut(SubObject which, REFIID iid, void** out);
  VARIANT_BOOL LibraryState(bool (LiveStream::*query)() const) const;
  void CopyField(const char (&field)[kTextSize], char* buffer);

  const ControlOptions options_;
  std::atomic<ULONG> references_{0};
  IUnknown* outer_ = nullptr;  // not counted: the outer object owns the control
  hosting::InnerUnknown<ZelVSQTR> inner_{this};

  EventSource events_{this};
  EventReporter reporter_{events_};
  bool holds_error_table_ = false;

  std::unique_ptr<CommandLineClient> client_;
  SubObjects sub_objects_;

  std::atomic<int32_t> connected_{0};
  std::mutex credentials_mutex_;  // the three fields, for the sub-objects' threads
  char address_[kTextSize] = {};
  char user_[kTextSize] = {};
  char password_[kTextSize] = {};
  std::atomic<short> timeout_{kDefaultTimeOut};

  ControlWindow window_;
  std::unique_ptr<ControlRecorder> recorder_;
  LiveStream stream_;
  MediaTap media_tap_{static_cast<IZelVSQTR*>(this), stream_.media()};
  hosting::ControlHosting hosting_{*this};
};

}  // namespace vistrel
