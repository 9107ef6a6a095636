#pragma once
// Reference-counting helpers for the COM stand-in: a smart pointer that
// holds one reference, and the thread-safe counter objects embed.
#include <atomic>
#include <new>
#include <utility>

#include "vistrel_com.h"

namespace kit::platform {

// Holds one reference on an interface; Attach takes over a reference that a
// call handed out (QueryInterface, a property get).
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // NOLINT: implicit, adds a reference like the raw assignment would
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  static ComPtr Attach(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out-parameters: releases what is held and hands out the slot.
  T** Receive() {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The reference count of an object: starts at 0; Release's result 0 tells
// the owner to delete the object.
class RefCount {
 public:
  ULONG Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  ULONG Value() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> count_{0};
};

// The IUnknown part of a plain heap object: it answers for IUnknown and the
// listed interface identifiers with one pointer (its `Interface`), counts
// references across threads and deletes itself on its last Release. Created
// with new, it holds no reference until the creator's first AddRef.
template <typename Interface, const IID&... Answers>
class SimpleObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == Answers) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    const ULONG left = refs_.Decrement();
    if (left == 0) delete this;
    return left;
  }

 protected:
  SimpleObject() = default;
  virtual ~SimpleObject() = default;

 private:
  RefCount refs_;
};

// Creates a SimpleObject-derived T with new and hands out one reference.
template <typename T, typename Out, typename... Args>
HRESULT CreateWithReference(Out** out, Args&&... args) {
  if (out == nullptr) return E_POINTER;
  T* created = new (std::nothrow) T(std::forward<Args>(args)...);
  *out = created;
  if (created == nullptr) return E_OUTOFMEMORY;
  created->AddRef();
  return S_OK;
}

}  // namespace kit::platform
