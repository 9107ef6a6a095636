// VARIANT handling: initialise, clear, copy and the type changes that the
// dispatch layer and persistence need (numbers, booleans, texts, interfaces).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <variant>

#include "code_page.h"
#include "vistrel_com.h"

namespace {

// Gate for the variants that VariantClear and VariantCopy take and for the target of
// VariantChangeType. Pass vt without VT_BYREF or other flags, since a flagged value matches no
// case. A listed type need not be convertible: VT_CY can be cleared and copied, yet is refused as
// a target.
bool IsKnownBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
  }
}

// A source value reduced to what conversions work from.
struct Empty {};
using Value =
    std::variant<Empty, std::int64_t, std::uint64_t, double, bool, std::u16string, IUnknown*>;

// Reads the value of a variant (through one level of reference).
HRESULT ReadValue(const VARIANT& src, Value& out) {
  const bool byRef = (src.vt & VT_BYREF) != 0;
  const VARTYPE base = src.vt & VT_TYPEMASK;
  if (byRef && src.byref == nullptr) return E_INVALIDARG;
  auto get = [&](auto direct, auto VARIANT::*pointer) { return byRef ? *(src.*pointer) : direct; };
  switch (base) {
    case VT_EMPTY: out = Empty{}; return S_OK;
    case VT_NULL: return DISP_E_TYPEMISMATCH;
    case VT_I1:
      out = std::int64_t{byRef ? *static_cast<const CHAR*>(src.byref) : src.cVal};
      return S_OK;
    case VT_UI1: out = std::int64_t{get(src.bVal, &VARIANT::pbVal)}; return S_OK;
    case VT_I2: out = std::int64_t{get(src.iVal, &VARIANT::piVal)}; return S_OK;
    case VT_UI2:
      out = std::int64_t{byRef ? *static_cast<const USHORT*>(src.byref) : src.uiVal};
      return S_OK;
    case VT_I4:
    case VT_INT: out = std::int64_t{get(src.lVal, &VARIANT::plVal)}; return S_OK;
    case VT_ERROR:
      out = std::int64_t{byRef ? *static_cast<const SCODE*>(src.byref) : src.scode};
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      out = std::int64_t{byRef ? *static_cast<const ULONG*>(src.byref) : src.ulVal};
      return S_OK;
    case VT_I8:
      out = std::int64_t{byRef ? *static_cast<const LONGLONG*>(src.byref) : src.llVal};
      return S_OK;
    case VT_UI8:
      // Only this type needs the unsigned alternative: the 32-bit unsigned types fit in int64_t,
      // but values from 2^63 up do not.
      out = std::uint64_t{byRef ? *static_cast<const ULONGLONG*>(src.byref) : src.ullVal};
      return S_OK;
    case VT_R4:
      out = double{byRef ? *static_cast<const FLOAT*>(src.byref) : src.fltVal};
      return S_OK;
    case VT_R8:
    case VT_DATE: out = byRef ? *static_cast<const DOUBLE*>(src.byref) : src.dblVal; return S_OK;
    case VT_BOOL: out = get(src.boolVal, &VARIANT::pboolVal) != VARIANT_FALSE; return S_OK;
    case VT_BSTR: {
      BSTR text = get(src.bstrVal, &VARIANT::pbstrVal);
      // A null BSTR is an empty text, for which SysStringLen gives 0. Taking the length from the
      // BSTR keeps embedded zero characters.
      out = std::u16string(text == nullptr ? u"" : text, SysStringLen(text));
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      // The pointer is borrowed, with no AddRef, so the source must stay uncleared until Convert
      // has taken a reference of its own.
      IUnknown* unknown = byRef ? *static_cast<IUnknown* const*>(src.byref) : src.punkVal;
      out = unknown;
      return S_OK;
    }
    case VT_VARIANT:
      if (!byRef) return DISP_E_BADVARTYPE;
      return ReadValue(*src.pvarVal, out);
    default: return DISP_E_BADVARTYPE;
  }
}

// Strips spaces and tabs at both ends. ParseNumber requires the number to end at the terminator,
// so "12 " would fail untrimmed.
std::string Trimmed(const std::u16string& text) {
  std::string narrow = kit::platform::NarrowFromWide(text.data(), text.size());
  const auto first = narrow.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = narrow.find_last_not_of(" \t");
  return narrow.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A text as a number: an integer, a decimal fraction, or True/False.
HRESULT ParseNumber(const std::u16string& text, Value& out) {
  const std::string s = Trimmed(text);
  // -1 is the numeric form of VARIANT_TRUE, so the text "True" and a true boolean both give -1 as
  // VT_I2.
  if (EqualsIgnoringCase(s, "true")) return out = std::int64_t{-1}, S_OK;
  if (EqualsIgnoringCase(s, "false")) return out = std::int64_t{0}, S_OK;
  // Must come before strtoll, which would stop at once on the terminator and pass an empty text
  // off as 0.
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  char* end = nullptr;
  errno = 0;
  // Whole numbers are tried first to keep all 64 bits: 9007199254740993 would become
  // 9007199254740992 as a double. "1.5" stops at the point and goes on to strtod.
  const long long integer = std::strtoll(s.c_str(), &end, 10);
  if (*end == '\0') {
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    out = std::int64_t{integer};
    return S_OK;
  }
  errno = 0;
  const double real = std::strtod(s.c_str(), &end);
  if (*end != '\0' || !std::isfinite(real)) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE) return DISP_E_OVERFLOW;
  out = real;
  return S_OK;
}

// Number-like values as a double for range checks and float targets.
bool AsDouble(const Value& v, double& d) {
  if (std::holds_alternative<Empty>(v)) return d = 0, true;
  if (auto* i = std::get_if<std::int64_t>(&v)) return d = static_cast<double>(*i), true;
  if (auto* u = std::get_if<std::uint64_t>(&v)) return d = static_cast<double>(*u), true;
  if (auto* r = std::get_if<double>(&v)) return d = *r, true;
  if (auto* b = std::get_if<bool>(&v)) return d = *b ? -1.0 : 0.0, true;
  return false;
}

// Integers round half to even, as OLE Automation does.
template <typename T>
HRESULT ToInteger(const Value& v, T& out) {
  // 64-bit integers are compared and stored as integers, because a detour through double would
  // round values beyond 2^53.
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    if constexpr (std::is_signed_v<T>) {
      if (*i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max())
        return DISP_E_OVERFLOW;
    } else {
      // The sign is tested before the cast: for a 64-bit T, -1 would turn into
      // 18446744073709551615 and pass the upper check.
      if (*i < 0 || static_cast<std::uint64_t>(*i) > std::numeric_limits<T>::max())
        return DISP_E_OVERFLOW;
    }
    out = static_cast<T>(*i);
    return S_OK;
  }
  if (auto* u = std::get_if<std::uint64_t>(&v)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return DISP_E_OVERFLOW;
    out = static_cast<T>(*u);
    return S_OK;
  }
  double d;
  if (!AsDouble(v, d)) return DISP_E_TYPEMISMATCH;
  // In the default rounding mode, which nearbyint follows, 2.5 becomes 2 and 3.5 becomes 4.
  d = std::nearbyint(d);
  if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d >= std::ldexp(1.0, std::numeric_limits<T>::digits + std::is_signed_v<T>) || std::isnan(d))
    return DISP_E_OVERFLOW;
  out = static_cast<T>(d);
  return S_OK;
}

// Writes out a value that is not already text. Empty matches no branch and leaves an empty string;
// a boolean is "-1" or "0" unless VARIANT_ALPHABOOL asks for words.
std::u16string TextOf(const Value& v, USHORT flags) {
  std::string narrow;
  if (auto* i = std::get_if<std::int64_t>(&v))
    narrow = std::to_string(*i);
  else if (auto* u = std::get_if<std::uint64_t>(&v))
    narrow = std::to_string(*u);
  else if (auto* b = std::get_if<bool>(&v))
    narrow = (flags & VARIANT_ALPHABOOL) ? (*b ? "True" : "False") : (*b ? "-1" : "0");
  else if (auto* r = std::get_if<double>(&v)) {
    char buffer[32];
    // With 15 significant digits 0.1 prints as 0.1, where 17 would give 0.10000000000000001. The
    // longest result, with sign, point and exponent, fits in the 32 bytes.
    std::snprintf(buffer, sizeof buffer, "%.15g", *r);
    narrow = buffer;
  }
  return kit::platform::WideFromNarrow(narrow.data(), narrow.size());
}

// Builds a vt value in out from what ReadValue produced. Nothing in out is released first, so it
// must own nothing on entry; after success it owns the text or interface reference placed there.
HRESULT Convert(const Value& source, USHORT flags, VARTYPE vt, VARIANT& out) {
  Value v = source;
  // Texts become numbers first when a number is wanted.
  if (auto* text = std::get_if<std::u16string>(&source); text != nullptr && vt != VT_BSTR) {
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (HRESULT hr = ParseNumber(*text, v); FAILED(hr)) return hr;
  }
  if (auto* unknown = std::get_if<IUnknown*>(&v);
      unknown != nullptr && vt != VT_UNKNOWN && vt != VT_DISPATCH)
    return DISP_E_TYPEMISMATCH;
  // Set before the value is known, so out is meaningful only after success and the caller drops it
  // otherwise.
  out.vt = vt;
  switch (vt) {
    case VT_EMPTY: return S_OK;
    case VT_I1: return ToInteger(v, out.cVal);
    case VT_UI1: return ToInteger(v, out.bVal);
    case VT_I2: return ToInteger(v, out.iVal);
    case VT_UI2: return ToInteger(v, out.uiVal);
    case VT_I4:
    case VT_INT: return ToInteger(v, out.lVal);
    case VT_UI4:
    case VT_UINT: return ToInteger(v, out.ulVal);
    case VT_I8: return ToInteger(v, out.llVal);
    case VT_UI8: return ToInteger(v, out.ullVal);
    case VT_ERROR: return ToInteger(v, out.scode);
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      double d;
      if (!AsDouble(v, d)) return DISP_E_TYPEMISMATCH;
      if (vt == VT_R4) {
        if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
      } else {
        out.dblVal = d;
      }
      return S_OK;
    }
    case VT_BOOL: {
      double d;
      if (!AsDouble(v, d)) return DISP_E_TYPEMISMATCH;
      // Any non-zero number counts, so 0.5 gives VARIANT_TRUE without being rounded to 0 first.
      out.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    case VT_BSTR: {
      // A text gets here when the source was a reference to a BSTR; a plain BSTR is copied earlier
      // by VariantChangeType.
      const std::u16string text = std::holds_alternative<std::u16string>(v)
                                      ? std::get<std::u16string>(v)
                                      : TextOf(v, flags);
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return out.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* unknown = std::get_if<IUnknown*>(&v);
      if (unknown == nullptr) return DISP_E_TYPEMISMATCH;
      out.punkVal = nullptr;
      if (*unknown == nullptr) return S_OK;
      // QueryInterface adds the reference that out then owns and VariantClear later releases. An
      // object without the wanted interface fails the conversion with its own error code.
      return (*unknown)->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                        reinterpret_cast<void**>(&out.punkVal));
    }
    default: return DISP_E_BADVARTYPE;
  }
}

}  // namespace

// For storage with no valid contents yet. Nothing is released, so calling this on a variant that
// owns a text or interface leaks it.
void VariantInit(VARIANTARG* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  // Unknown types and extra flags such as VT_ARRAY are refused before anything is touched, leaving
  // v as it was.
  if (!IsKnownBaseType(v->vt & VT_TYPEMASK) || (v->vt & ~(VT_TYPEMASK | VT_BYREF)) != 0)
    return DISP_E_BADVARTYPE;
  // A reference borrows its storage, so only values held directly are released.
  if ((v->vt & VT_BYREF) == 0) {
    if (v->vt == VT_BSTR)
      SysFreeString(v->bstrVal);
    else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr)
      v->punkVal->Release();
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsKnownBaseType(src->vt & VT_TYPEMASK)) return DISP_E_BADVARTYPE;
  // The duplicate is completed before dest is cleared, so running out of memory leaves dest as it
  // was. For a reference only the pointer is copied, and both variants then share the same
  // storage.
  VARIANT copy = *src;
  if ((src->vt & VT_BYREF) == 0) {
    if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
      src->punkVal->AddRef();
    }
  }
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

// Reads src into a Value, converts that into a local result and only then replaces dest, so a
// failed read or conversion leaves dest unchanged.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if ((vt & VT_BYREF) != 0 || !IsKnownBaseType(vt) || vt == VT_NULL || vt == VT_VARIANT ||
      vt == VT_CY)
    return DISP_E_BADVARTYPE;
  // Compares the type with its flags: VT_BYREF | VT_I4 to VT_I4 takes the long way and yields a
  // value rather than a reference.
  if (src->vt == vt) return VariantCopy(dest, src);
  Value value;
  if (HRESULT hr = ReadValue(*src, value); FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  if (HRESULT hr = Convert(value, flags, vt, result); FAILED(hr)) {
    // Nothing was allocated on a failed conversion; the destination stays.
    return hr;
  }
  // The source may be the destination: it is read completely by now.
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
    // result may own a text or an interface reference that dest did not receive.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}
