/*
 * Turns IDispatch calls into direct calls on an object, driven by the interface description. A
 * name is first resolved to a dispid; a later call by that dispid picks the member, maps the
 * caller's reversed arguments onto the declared order, converts the inputs into a local array and
 * hands that array to the member's binding. Converted values belong to the local array and are
 * freed on every exit, while by-reference arguments stay the caller's. Nothing is remembered
 * between calls.
 */
#include "registration/dispatch.h"

#include <array>

#include "registration/dispatch_thunk.h"

namespace vistrel::registration {

namespace {

// More parameters than any member of the library has.
constexpr std::size_t kMaxParams = 8;

std::size_t u16_length(const OLECHAR* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// A put by reference is treated as a plain put. When a caller sets both the method and the get
// flag, the method wins and the get is tried only if there is no method. Null means that the
// dispid has no member of a fitting kind.
const MemberDesc* select_member(const InterfaceDesc& itf, DISPID dispid, WORD flags) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    return find_member(itf, dispid, MemberKind::PropPut);
  const MemberDesc* m = nullptr;
  if (flags & DISPATCH_METHOD) m = find_member(itf, dispid, MemberKind::Method);
  if (!m && (flags & DISPATCH_PROPERTYGET)) m = find_member(itf, dispid, MemberKind::PropGet);
  return m;
}

bool takes_byref(const ParamDesc& p) { return p.dir == ParamDir::Out || p.dir == ParamDir::InOut; }

// A direct reference must point at storage of exactly the declared type, because the thunk writes
// through it without converting.
bool byref_fits(const VARIANT& v, TypeRef type) {
  if (v.vt == (VT_BYREF | VT_VARIANT)) return v.pvarVal != nullptr;
  return (v.vt & VT_BYREF) && (v.vt & VT_TYPEMASK) == vartype_of(type) && v.byref != nullptr;
}

// Clears the converted [in] values, whatever happened to the call.
struct LocalArgs {
  std::array<VARIANT, kMaxParams> v{};
  // Set only once a slot holds something that must be freed here: a converted input or a result
  // nobody asked for.
  std::array<bool, kMaxParams> owned{};
  ~LocalArgs() {
    for (std::size_t i = 0; i < kMaxParams; ++i)
      if (owned[i]) VariantClear(&v[i]);
  }
};

}  // namespace

HRESULT dispatch_get_ids_of_names(const InterfaceDesc& itf, REFIID riid, LPOLESTR* names,
                                  UINT count, DISPID* dispids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (!names || !dispids) return E_INVALIDARG;
  // Filled before any lookup, so an early return or an unmatched name still leaves a defined value
  // in each slot.
  for (UINT i = 0; i < count; ++i) dispids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;

  const MemberDesc* member = find_member_by_name(itf, {names[0], u16_length(names[0])});
  if (!member) return DISP_E_UNKNOWNNAME;
  dispids[0] = member->dispid;

  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    std::u16string_view name =
        names[i] ? std::u16string_view(names[i], u16_length(names[i])) : std::u16string_view();
    // A property's get and put share the dispid; the names of either count.
    for (const MemberDesc& m : itf.members) {
      if (m.dispid != member->dispid) continue;
      for (std::size_t p = 0; p < m.params.size(); ++p) {
        // The first match wins, so a later accessor with the same dispid can't replace it. A null
        // name matches nothing and stays unknown.
        if (!names[i] || dispids[i] != DISPID_UNKNOWN) break;
        bool same = same_automation_name(m.params[p].name, name);
        if (same) dispids[i] = static_cast<DISPID>(p);
      }
    }
    if (dispids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT dispatch_invoke(const InterfaceDesc& itf, IUnknown* self, DISPID dispid, REFIID riid,
                        WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo,
                        UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!params) return E_INVALIDARG;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && !params->rgdispidNamedArgs) return E_INVALIDARG;

  const MemberDesc* member = select_member(itf, dispid, flags);
  if (!member || !member->binding) return DISP_E_MEMBERNOTFOUND;
  const auto& decl = member->params;
  if (decl.size() > kMaxParams) return E_UNEXPECTED;

  std::size_t expected = 0;
  for (const ParamDesc& p : decl)
    if (p.dir != ParamDir::OutRetval) ++expected;
  // The result parameter is not passed as an argument: two inputs and a result need cArgs 2. No
  // argument may be left out.
  if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;

  // Which rgvarg element feeds each declared parameter: positional ones in
  // reverse order, named ones by their position (the put value by
  // DISPID_PROPERTYPUT).
  std::array<int, kMaxParams> source;
  source.fill(-1);
  const UINT named = params->cNamedArgs;
  const UINT positional = params->cArgs - named;
  // For a put with one index and a value, cArgs is 2 and named is 1. This loop sets source[0] to 1
  // for the index, and the next one sets source[1] to 0 for the value.
  for (UINT i = 0; i < positional; ++i) source[i] = static_cast<int>(params->cArgs - 1 - i);
  for (UINT k = 0; k < named; ++k) {
    DISPID id = params->rgdispidNamedArgs[k];
    std::size_t position;
    if (id == DISPID_PROPERTYPUT && member->kind == MemberKind::PropPut)
      position = decl.size() - 1;
    else if (id >= 0 && static_cast<std::size_t>(id) < decl.size())
      position = static_cast<std::size_t>(id);
    else
      return DISP_E_PARAMNOTFOUND;
    // Refuses a parameter that is given twice, whether by position and name or by two names.
    if (source[position] != -1 || decl[position].dir == ParamDir::OutRetval)
      return DISP_E_PARAMNOTFOUND;
    source[position] = static_cast<int>(k);
  }

  LocalArgs local;
  std::size_t retval = kMaxParams;
  for (std::size_t i = 0; i < decl.size(); ++i) {
    const ParamDesc& p = decl[i];
    if (p.dir == ParamDir::OutRetval) {
      retval = i;
      continue;
    }
    if (source[i] < 0) return DISP_E_PARAMNOTOPTIONAL;
    VARIANT& given = params->rgvarg[source[i]];
    auto refuse = [&](HRESULT hr) {
      if (argErr) *argErr = static_cast<UINT>(source[i]);
      return hr;
    };
    if (takes_byref(p)) {
      if (!byref_fits(given, p.type)) return refuse(DISP_E_TYPEMISMATCH);
      local.v[i] = given;  // the caller's reference, not owned here
      continue;
    }
    // Script hosts pass their variables as references to variants.
    const VARIANT* value = given.vt == (VT_BYREF | VT_VARIANT) ? given.pvarVal : &given;
    if (!value) return refuse(E_INVALIDARG);
    VariantInit(&local.v[i]);
    // Converting into a fresh variant makes a copy even when the type already matches, so the
    // cleanup never frees the caller's own string or reference.
    HRESULT hr = VariantChangeType(&local.v[i], value, 0, vartype_of(p.type));
    if (FAILED(hr)) return refuse(hr);
    local.owned[i] = true;
  }

  InvokeCall call{member, local.v.data()};
  HRESULT hr = member->binding->invoke(self, call);
  if (FAILED(hr)) {
    if (excepinfo) {
      *excepinfo = EXCEPINFO{};
      excepinfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  // This overwrites without clearing, so the caller must not pass a variant that still owns
  // something.
  if (result) VariantInit(result);
  if (retval < kMaxParams) {
    if (result)
      *result = local.v[retval];  // the result takes over the value
    else
      local.owned[retval] = true;  // nobody wants it: cleared with the rest
  }
  return S_OK;
}

}  // namespace vistrel::registration
