#pragma once
// A BSTR owned by its holder and freed when it goes: hosts never call
// SysFreeString by hand.
#include <string>
#include <utility>

#include "vistrel_com.h"

namespace kit::host {

class Bstr {
 public:
  Bstr() = default;
  // The text in the system code page, as the control converts it back.
  explicit Bstr(const std::string& text) : text_(vistrel::BstrFromText(text.c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~Bstr() { SysFreeString(text_); }

  BSTR get() const { return text_; }
  // For an out-parameter: frees what is held and hands out the slot.
  BSTR* out() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  std::string text() const { return vistrel::TextFromBstr(text_); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace kit::host
