#pragma once
// Aggregation: an object that can live inside an outer object has two
// IUnknowns. The inner (non-delegating) one below owns the object's
// reference count and answers QueryInterface from the object's own table;
// the object's interfaces send their IUnknown calls to the controlling
// unknown, which is the outer object when there is one and this inner one
// otherwise. Owner provides InternalQueryInterface, InternalAddRef and
// InternalRelease.
#include "vistrel_com.h"

namespace vistrel::hosting {

template <class Owner>
class InnerUnknown final : public IUnknown {
 public:
  explicit InnerUnknown(Owner* owner) : owner_(owner) {}
  InnerUnknown(const InnerUnknown&) = delete;
  InnerUnknown& operator=(const InnerUnknown&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return owner_->InternalQueryInterface(riid, object);
  }
  ULONG AddRef() override { return owner_->InternalAddRef(); }
  ULONG Release() override { return owner_->InternalRelease(); }

 private:
  Owner* owner_;
};

}  // namespace vistrel::hosting
