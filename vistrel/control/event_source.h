#pragma once
// The control's connection point for _IZelVSQTREvents: the list of the
// host's sinks and the walk that raises one event on each of them.
//
// Sinks are advised and unadvised on the host's thread while events fire
// from worker threads. The list is an immutable snapshot swapped under a
// lock; a walk takes the current snapshot (holding a reference on every sink
// in it) and calls the sinks with no lock held, so a handler may call back
// into the control, advise or unadvise. A sink unadvised while a walk is
// under way may still receive that one event; its reference keeps it alive.
#include <memory>
#include <mutex>
#include <vector>

#include "com/com_ptr.h"
#include "vistrel.h"

namespace vistrel {

class EventSource final : public IConnectionPoint {
 public:
  // `container` is the object the connection point belongs to (the control);
  // AddRef and Release go to it, so the connection point lives as long as
  // it does. Without a container the connection point is not counted.
  explicit EventSource(IConnectionPointContainer* container = nullptr,
                       REFIID events = DIID__IZelVSQTREvents);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // Refuses a sink that does not answer for the event interface
  // (CONNECT_E_CANNOTCONNECT). Any number of sinks may be connected.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // For the container's EnumConnectionPoints: an enumerator over this one
  // connection point.
  HRESULT EnumerateSelf(IEnumConnectionPoints** points);

  // Calls Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
  // params, result, null, null) on each connected sink, first slot to last,
  // on the calling thread. Results and failures of the sinks are ignored.
  void Fire(DISPID dispid, DISPPARAMS* params);

  // Releases every sink (the control's release).
  void UnadviseAll();
  std::size_t SinkCount() const;

 private:
  struct Slot {
    DWORD cookie = 0;
    kit::platform::ComPtr<IDispatch> sink;  // null: an empty slot, reused by the next Advise
  };
  using Slots = std::vector<Slot>;

  std::shared_ptr<const Slots> Snapshot() const;

  IConnectionPointContainer* container_;
  IID events_;
  mutable std::mutex lock_;
  std::shared_ptr<const Slots> slots_;
  DWORD next_cookie_ = 1;
};

}  // namespace vistrel
