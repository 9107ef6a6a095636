#include "common/json_text.h"

#include <cstdio>

namespace kit::tools {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonValue(const host::Variant& value, const host::ValueType* type) {
  const VARIANT& v = value.raw();
  switch (v.vt) {
    case VT_EMPTY: return "null";
    case VT_BOOL: return v.boolVal != VARIANT_FALSE ? "true" : "false";
    case VT_BSTR: return JsonString(vistrel::TextFromBstr(v.bstrVal));
    default: break;
  }
  host::Variant number;
  if (FAILED(VariantChangeType(number.get(), &v, 0, VT_I4))) return "null";
  const int n = number.raw().lVal;
  if (type != nullptr && type->kind == host::ValueKind::Enum)
    if (const auto* e = host::TypeCatalog::Control().find_enum(type->name))
      if (auto name = e->name_of(n)) return JsonString(*name);
  return std::to_string(n);
}

}  // namespace kit::tools
