/*
 * Builds VARIANTs from C++ values and converts between them and text. ParseValue picks the
 * conversion from the declared type, and FormatValue goes mostly by what the variant holds. Both
 * consult the shared catalogue for enumeration constants, so names work only after
 * TypeCatalog::LoadControl has succeeded; plain numbers work without it.
 */
#include "host/variant.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kit::host {

Variant Variant::Short(short value) {
  Variant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}

Variant Variant::Long(int value) {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.v_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, with all bits set, so a C++ true cannot be stored directly.
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::Text(const std::string& value) {
  Variant v;
  v.v_.vt = VT_BSTR;
  // The variant owns this string, and VariantClear in the destructor frees it.
  v.v_.bstrVal = vistrel::BstrFromText(value.c_str());
  return v;
}

namespace {

bool ParseInteger(const std::string& text, long lo, long hi, long& out) {
  // strtol would read an empty text as 0 and stop at its terminator, so the checks below would let
  // it through.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the base from the prefix: "0x1F" is 31 and "010" is 8. The end check refuses
  // trailing characters, as in "12a", and errno reports a number too big for long.
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseBool(const std::string& text, bool& out) {
  for (const char* yes : {"true", "1", "-1", "on", "yes"})
    if (SameName(text, yes)) return out = true, true;
  for (const char* no : {"false", "0", "off", "no"})
    if (SameName(text, no)) return out = false, true;
  return false;
}

}  // namespace

bool ParseValue(const std::string& text, const ValueType* type, Variant& out, std::string& why) {
  long number = 0;
  if (type == nullptr) {
    // A member the catalogue does not describe: hand the text over and let
    // the object convert it to the member's type.
    out = Variant::Text(text);
    return true;
  }
  switch (type->kind) {
    case ValueKind::Short:
      if (!ParseInteger(text, -32768, 32767, number)) {
        why = "'" + text + "' is not a 16-bit number";
        return false;
      }
      out = Variant::Short(static_cast<short>(number));
      return true;
    case ValueKind::Long:
      // The lower limit is written as a subtraction because 2147483648 does not fit a 32-bit long.
      if (!ParseInteger(text, -2147483647L - 1, 2147483647L, number)) {
        why = "'" + text + "' is not a 32-bit number";
        return false;
      }
      out = Variant::Long(static_cast<int>(number));
      return true;
    case ValueKind::Bool: {
      bool value = false;
      if (!ParseBool(text, value)) {
        why = "'" + text + "' is not true or false";
        return false;
      }
      out = Variant::Bool(value);
      return true;
    }
    case ValueKind::Enum: {
      // A number is accepted without checking that the enumeration has a constant for it; names
      // are looked up only when this fails.
      if (ParseInteger(text, -2147483647L - 1, 2147483647L, number)) {
        out = Variant::Long(static_cast<int>(number));
        return true;
      }
      if (const EnumInfo* e = TypeCatalog::Control().find_enum(type->name)) {
        for (const auto& [name, value] : e->constants)
          if (SameName(name, text)) {
            out = Variant::Long(value);
            return true;
          }
      }
      why = "'" + text + "' is not a value of " + type->name;
      return false;
    }
    case ValueKind::Text: out = Variant::Text(text); return true;
    case ValueKind::Object: why = "an object cannot be given as text"; return false;
  }
  return false;
}

std::string FormatValue(const Variant& value, const ValueType* type) {
  const VARIANT& v = value.raw();
  switch (v.vt) {
    case VT_EMPTY: return "";
    // Anything but zero counts as true, not just VARIANT_TRUE.
    case VT_BOOL: return v.boolVal != VARIANT_FALSE ? "true" : "false";
    case VT_BSTR: return vistrel::TextFromBstr(v.bstrVal);
    case VT_DISPATCH:
    case VT_UNKNOWN: return "(object)";
    default: break;
  }
  Variant number;
  // The remaining types are shown as a 32-bit integer; one that does not convert has no text form
  // here.
  if (FAILED(VariantChangeType(number.get(), &v, 0, VT_I4))) return "(unprintable)";
  std::string text = std::to_string(number.raw().lVal);
  if (type != nullptr && type->kind == ValueKind::Enum)
    if (const EnumInfo* e = TypeCatalog::Control().find_enum(type->name))
      if (auto name = e->name_of(number.raw().lVal)) text += " (" + *name + ")";
  return text;
}

}  // namespace kit::host
