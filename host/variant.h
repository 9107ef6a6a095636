#pragma once
// VARIANTs as the tools read and write them: an owning wrapper, text to a
// variant of a member's declared type, and a variant to readable text.
#include <string>

#include "host/type_catalog.h"
#include "vistrel.h"

namespace kit::host {

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant& other) {
    VariantInit(&v_);
    VariantCopy(&v_, &other.v_);
  }
  Variant& operator=(const Variant& other) {
    if (this != &other) VariantCopy(&v_, &other.v_);
    return *this;
  }

  static Variant Short(short value);
  static Variant Long(int value);
  static Variant Bool(bool value);
  static Variant Text(const std::string& value);

  VARIANT* get() { return &v_; }
  const VARIANT& raw() const { return v_; }
  // The object a VT_DISPATCH holds (no new reference), or null.
  IDispatch* object() const { return v_.vt == VT_DISPATCH ? v_.pdispVal : nullptr; }

 private:
  VARIANT v_;
};

// Parses `text` for a parameter of `type`: numbers for Short/Long, true/false
// (also 1/0, on/off, yes/no) for Bool, a number or a constant name for Enum.
// False with `why` set when the text does not fit.
bool ParseValue(const std::string& text, const ValueType* type, Variant& out, std::string& why);

// The value as a line of text; enumerations show their constant's name.
std::string FormatValue(const Variant& value, const ValueType* type);

}  // namespace kit::host
