/*
 * Keeps the event sinks of a COM connection point in a copy-on-write slot list and raises events
 * on them. Advise and Unadvise copy the list, edit the copy and publish it under the lock, so a
 * list already handed out by Snapshot does not change. Fire, SinkCount and EnumConnections work
 * from such a snapshot without holding the lock. The enumerator template serves both the list of
 * connections and the container's list of connection points.
 */
#include "control/event_source.h"

namespace vistrel {
namespace {

// What an enumerator hands out carries its own reference.
IUnknown* Referenced(const CONNECTDATA& item) { return item.pUnk; }
IUnknown* Referenced(IConnectionPoint* item) { return item; }

// Enumerates a fixed list of items (a snapshot of the connections, the
// container's connection points). The list holds a reference on each item,
// and so does every item handed out.
template <typename Interface, const IID& Iid, typename Item>
class Enumerator final : public kit::platform::SimpleObject<Interface, Iid> {
 public:
  // Items arrive as raw pointers, so the caller must keep them alive until this constructor has
  // added its references.
  Enumerator(std::vector<Item> items, std::size_t position)
      : items_(std::move(items)), position_(position) {
    for (auto& item : items_) Referenced(item)->AddRef();
  }
  ~Enumerator() override {
    for (auto& item : items_) Referenced(item)->Release();
  }

  // With three items, position 2 and count 5, one item is written, *fetched becomes 1 and the
  // result is S_FALSE. `fetched` may be null for a count of at most 1, where the result alone
  // tells whether an item came.
  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      out[n] = items_[position_++];
      Referenced(out[n])->AddRef();
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  // Clamping keeps position_ within the list, so the subtraction cannot wrap. With three items and
  // position 2, Skip(5) stops at 3 and returns S_FALSE.
  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy continues from the current position, and its constructor takes references of its own.
  HRESULT Clone(Interface** copy) override {
    return kit::platform::CreateWithReference<Enumerator>(copy, items_, position_);
  }

 private:
  std::vector<Item> items_;
  std::size_t position_;
};

using ConnectionEnumerator = Enumerator<IEnumConnections, IID_IEnumConnections, CONNECTDATA>;
using PointEnumerator =
    Enumerator<IEnumConnectionPoints, IID_IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

// Starting with an empty list instead of a null pointer lets the other methods dereference slots_
// unchecked.
EventSource::EventSource(IConnectionPointContainer* container, REFIID events)
    : container_(container), events_(events), slots_(std::make_shared<const Slots>()) {}

EventSource::~EventSource() { UnadviseAll(); }

// Other interfaces are refused, not passed to the container: the two share a lifetime but not a
// COM identity.
HRESULT EventSource::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSource::AddRef() { return container_ != nullptr ? container_->AddRef() : 1; }

ULONG EventSource::Release() { return container_ != nullptr ? container_->Release() : 1; }

HRESULT EventSource::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = events_;
  return S_OK;
}

HRESULT EventSource::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = container_;
  if (container_ == nullptr) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT EventSource::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  // The cookie is already 0 here, so a failed Advise leaves the value that names no connection.
  if (sink == nullptr) return E_POINTER;
  // Asked outside the lock: the sink's QueryInterface is the host's code.
  kit::platform::ComPtr<IDispatch> events;
  if (FAILED(sink->QueryInterface(events_, events.ReceiveVoid())) || !events)
    return CONNECT_E_CANNOTCONNECT;

  std::lock_guard<std::mutex> guard(lock_);
  auto next = std::make_shared<Slots>(*slots_);
  const DWORD assigned = next_cookie_++;
  if (next_cookie_ == 0) next_cookie_ = 1;  // 0 never names a connection
  Slot slot{assigned, std::move(events)};
  bool placed = false;
  // Filling the first gap decides the firing order: if B of A, B, C has left, a new D is called
  // between A and C.
  for (auto& existing : *next)
    if (!existing.sink) {
      existing = std::move(slot);
      placed = true;
      break;
    }
  if (!placed) next->push_back(std::move(slot));
  slots_ = std::move(next);
  *cookie = assigned;
  return S_OK;
}

HRESULT EventSource::Unadvise(DWORD cookie) {
  kit::platform::ComPtr<IDispatch> released;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto next = std::make_shared<Slots>(*slots_);
    bool found = false;
    for (auto& slot : *next)
      if (slot.sink && slot.cookie == cookie) {
        released = std::move(slot.sink);
        // Inner gaps stay for Advise to fill; only empty slots at the end are trimmed. Removing B
        // from A, B, C keeps three slots, and removing C after that leaves one.
        slot = Slot{};
        found = true;
        break;
      }
    if (!found) return CONNECT_E_NOCONNECTION;
    while (!next->empty() && !next->back().sink) next->pop_back();
    slots_ = std::move(next);
  }
  // `released` drops the list's reference here, outside the lock, since a
  // sink's Release may run the host's code.
  return S_OK;
}

HRESULT EventSource::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  // The items below are raw pointers; this snapshot keeps their sinks alive until the enumerator
  // holds its own references.
  const auto snapshot = Snapshot();
  std::vector<CONNECTDATA> items;
  for (const auto& slot : *snapshot)
    if (slot.sink) items.push_back({slot.sink.Get(), slot.cookie});
  return kit::platform::CreateWithReference<ConnectionEnumerator>(connections, std::move(items), 0);
}

HRESULT EventSource::EnumerateSelf(IEnumConnectionPoints** points) {
  if (points == nullptr) return E_POINTER;
  *points = nullptr;
  return kit::platform::CreateWithReference<PointEnumerator>(
      points, std::vector<IConnectionPoint*>{this}, 0);
}

void EventSource::Fire(DISPID dispid, DISPPARAMS* params) {
  // The snapshot holds a reference on each of its sinks for the whole walk.
  const auto snapshot = Snapshot();
  for (const auto& slot : *snapshot) {
    if (!slot.sink) continue;
    // Each sink gets a fresh result, cleared after the call so that a string or object it returned
    // is not leaked.
    VARIANT result;
    VariantInit(&result);
    slot.sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result,
                      nullptr, nullptr);
    VariantClear(&result);
  }
}

// The old list leaves the inner block in `old`, so sinks are released after the lock is dropped. A
// walk still holding that list delays their release until it ends.
void EventSource::UnadviseAll() {
  std::shared_ptr<const Slots> old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = std::exchange(slots_, std::make_shared<const Slots>());
  }
}

std::size_t EventSource::SinkCount() const {
  const auto snapshot = Snapshot();
  std::size_t n = 0;
  for (const auto& slot : *snapshot) n += slot.sink ? 1 : 0;
  return n;
}

// The lock covers just the copy of the shared pointer, which then keeps that list alive for the
// caller.
std::shared_ptr<const EventSource::Slots> EventSource::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_;
}

}  // namespace vistrel
