// The catalogue read from the control's type information: IDispatch::
// GetTypeInfo, its containing type library, and every interface and
// enumeration in it.
#include "host/type_catalog.h"

#include <mutex>

#include "host/bstr.h"
#include "host/com_ptr.h"
#include "host/type_library.h"
#include "host/variant.h"

namespace kit::host {
namespace {

// The member id that names a type itself (MEMBERID_NIL).
constexpr MEMBERID kTypeItself = DISPID_UNKNOWN;

std::string NameOf(ITypeInfo* info) {
  Bstr name;
  // A failed call gives an empty name, not an error, and the caller carries on with it.
  if (FAILED(info->GetDocumentation(kTypeItself, name.out(), nullptr, nullptr, nullptr))) return {};
  return name.text();
}

// What a type description stands for; pointers are looked through.
ValueType TypeOf(ITypeInfo* owner, const TYPEDESC& desc) {
  // Results and by-reference parameters are described as pointers, sometimes several deep; the
  // loop stops at the first type that is not one, so a pointer to VT_I4 counts as Long.
  const TYPEDESC* d = &desc;
  while (d->vt == VT_PTR && d->lptdesc != nullptr) d = d->lptdesc;
  switch (d->vt) {
    case VT_I2: return {ValueKind::Short, {}};
    case VT_I4:
    case VT_INT: return {ValueKind::Long, {}};
    case VT_BOOL: return {ValueKind::Bool, {}};
    case VT_BSTR: return {ValueKind::Text, {}};
    case VT_DISPATCH: return {ValueKind::Object, {}};
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      // The reference number has meaning only within the type information that holds it, so it is
      // resolved through owner.
      if (FAILED(owner->GetRefTypeInfo(d->hreftype, ref.out())) || !ref) return {};
      TYPEATTR* attr = nullptr;
      // The kind stays Text unless the attributes can be read. After that an enumeration becomes
      // Enum and every other user-defined type becomes Object, with its name kept for lookups in
      // the catalogue.
      ValueType type{ValueKind::Text, NameOf(ref.get())};
      if (SUCCEEDED(ref->GetTypeAttr(&attr)) && attr != nullptr) {
        type.kind = attr->typekind == TKIND_ENUM ? ValueKind::Enum : ValueKind::Object;
        ref->ReleaseTypeAttr(attr);
      }
      return type;
    }
    // Types without a kind of their own fall back to Text, so ParseValue passes their values on as
    // strings.
    default: return {};
  }
}

InterfaceInfo ReadInterface(ITypeInfo* info, const TYPEATTR& attr) {
  InterfaceInfo itf{NameOf(info), {}};
  for (UINT i = 0; i < attr.cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f)) || f == nullptr) continue;
    // GetNames puts the member's own name first and the parameter names after it. The caller owns
    // the strings it returns, so they move into Bstr wrappers, which release them on leaving the
    // loop body.
    BSTR got[16] = {};
    UINT count = 0;
    info->GetNames(f->memid, got, 16, &count);
    Bstr names[16];
    for (UINT n = 0; n < count; ++n) *names[n].out() = got[n];
    MemberInfo m;
    // count stays 0 when no names come back, and the member is then listed under its number.
    m.name = count > 0 ? names[0].text() : std::to_string(f->memid);
    m.dispid = f->memid;
    // Both kinds of setter, by value and by reference, end up as Put.
    m.role = f->invkind == INVOKE_PROPERTYGET ? MemberRole::Get
             : f->invkind == INVOKE_FUNC      ? MemberRole::Method
                                              : MemberRole::Put;
    for (SHORT p = 0; p < f->cParams; ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      const USHORT flags = e.paramdesc.wParamFlags;
      ParamInfo param;
      // Parameter p has its name at p + 1. With the names "Move", "x", "y" count is 3, so p = 1
      // reads "y"; a setter that names just itself has count 1, and its value becomes "arg0".
      param.name =
          static_cast<UINT>(p + 1) < count ? names[p + 1].text() : "arg" + std::to_string(p);
      param.type = TypeOf(info, e.tdesc);
      param.out = (flags & PARAMFLAG_FOUT) != 0;
      param.retval = (flags & PARAMFLAG_FRETVAL) != 0;
      m.params.push_back(std::move(param));
    }
    // A function that returns its value directly has no [out, retval] parameter, so one called
    // "result" is added for MemberInfo::result() to find. An HRESULT is a status, not a value, and
    // adds nothing.
    if (f->elemdescFunc.tdesc.vt != VT_VOID && f->elemdescFunc.tdesc.vt != VT_HRESULT &&
        f->elemdescFunc.tdesc.vt != VT_EMPTY)
      m.params.push_back({"result", TypeOf(info, f->elemdescFunc.tdesc), true, true});
    Bstr doc;
    if (SUCCEEDED(info->GetDocumentation(f->memid, nullptr, doc.out(), nullptr, nullptr)))
      m.doc = doc.text();
    // The description belongs to info and must go back to it; e and f point into it, so this comes
    // after their last use.
    info->ReleaseFuncDesc(f);
    itf.members.push_back(std::move(m));
  }
  return itf;
}

EnumInfo ReadEnum(ITypeInfo* info, const TYPEATTR& attr) {
  EnumInfo e{NameOf(info), {}};
  for (UINT i = 0; i < attr.cVars; ++i) {
    VARDESC* v = nullptr;
    if (FAILED(info->GetVarDesc(i, &v)) || v == nullptr) continue;
    Bstr name;
    UINT count = 0;
    // Entries that are not named constants are skipped, but still reach the release below.
    if (v->varkind == VAR_CONST && v->lpvarValue != nullptr &&
        SUCCEEDED(info->GetNames(v->memid, name.out(), 1, &count)) && count == 1) {
      Variant value;
      // Converting into a separate Variant brings the various integer types to 32 bits and leaves
      // the library's own value untouched.
      if (SUCCEEDED(VariantChangeType(value.get(), v->lpvarValue, 0, VT_I4)))
        e.constants.emplace_back(name.text(), value.raw().lVal);
    }
    info->ReleaseVarDesc(v);
  }
  return e;
}

}  // namespace

bool TypeCatalog::Load(IDispatch* object, std::string& why) {
  // Clearing first means that a repeated Load does not add to the earlier contents.
  interfaces_.clear();
  enums_.clear();
  root_.clear();
  ComPtr<ITypeInfo> info;
  const ComPtr<ITypeLib> library = TypeLibraryOf(object, why, &info);
  if (!library) return false;
  root_ = NameOf(info.get());
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> type;
    // An unreadable entry is passed over, so one bad type does not lose the rest of the library.
    if (FAILED(library->GetTypeInfo(i, type.out())) || !type) continue;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(type->GetTypeAttr(&attr)) && attr != nullptr) {
      if (attr->typekind == TKIND_DISPATCH || attr->typekind == TKIND_INTERFACE)
        interfaces_.push_back(ReadInterface(type.get(), *attr));
      else if (attr->typekind == TKIND_ENUM)
        enums_.push_back(ReadEnum(type.get(), *attr));
      // The readers above borrow *attr, so it is released after they return.
      type->ReleaseTypeAttr(attr);
    }
  }
  // Sub-object properties name their interface through the reference.
  if (find_interface(root_) == nullptr) {
    why = "the type library does not describe " + root_;
    return false;
  }
  return true;
}

}  // namespace kit::host
