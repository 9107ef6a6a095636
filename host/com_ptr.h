#pragma once
// One reference on a COM interface, released when the holder goes: hosts
// never call Release by hand.
#include <utility>

#include "vistrel_com.h"

namespace kit::host {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adds a reference of its own to `p` (a pointer the caller keeps).
  static ComPtr Share(T* p) {
    if (p != nullptr) p->AddRef();
    return Adopt(p);
  }
  // Takes over the reference a call handed out (QueryInterface, a getter).
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  // The interface `iid` of `object`, or empty.
  template <typename From>
  static ComPtr Query(From* object, REFIID iid) {
    ComPtr result;
    if (object != nullptr) object->QueryInterface(iid, result.out_void());
    return result;
  }

  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For an out-parameter: lets go of what is held and hands out the slot.
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace kit::host
