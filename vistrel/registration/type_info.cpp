/*
 * Serves ITypeLib and ITypeInfo from the library description held in the program. One numbering
 * ties it together: interfaces come first, then the class, then the enumerations, and the same
 * number serves as index and as HREFTYPE. A TypeInfo stores just its number and looks its entry up
 * when called; interface() and enumeration() tell the kinds apart by returning null for the
 * others. Function and variable descriptions are handed out as single heap blocks and must come
 * back through the matching Release method.
 */
#include "registration/type_info.h"

#include <memory>
#include <new>
#include <string>

#include "com/com_ptr.h"
#include "core/command_row.h"
#include "registration/dispatch.h"
#include "registration/dispatch_thunk.h"

namespace vistrel::registration {

namespace {

const TypeLibraryDesc& lib() { return type_library(); }
UINT interface_total() { return static_cast<UINT>(lib().interfaces.size()); }
UINT class_index() { return interface_total(); }
// With 3 interfaces and 2 enumerations, the interfaces are 0 to 2, the class is 3, the
// enumerations are 4 and 5, and the total is 6.
UINT first_enum_index() { return interface_total() + 1; }

// Each byte becomes one UTF-16 unit. The cast through unsigned char stops sign extension where
// char is signed: byte 0xE9 gives 0x00E9, not 0xFFE9. The caller owns the returned string.
BSTR bstr_of(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Lets callers pass null for outputs they don't want. A null text gives a null BSTR, so a
// requested output is always set.
void set_out(BSTR* out, const char* text) {
  if (out) *out = text ? bstr_of(text) : nullptr;
}

// The type description of one parameter or result, built into `spare` when
// an indirection is needed.
TYPEDESC describe_type(TypeRef type, bool by_reference, TYPEDESC*& spare) {
  TYPEDESC base{};
  switch (type.kind) {
    case TypeKind::Enum:
      base.vt = VT_USERDEFINED;
      base.hreftype = first_enum_index() + static_cast<HREFTYPE>(type.index);
      break;
    // An interface parameter is described as a pointer to the interface, which takes one spare
    // entry. The entry's number is its HREFTYPE, so GetRefTypeInfo can resolve it directly.
    case TypeKind::Interface: {
      TYPEDESC* pointee = spare++;
      pointee->vt = VT_USERDEFINED;
      pointee->hreftype = static_cast<HREFTYPE>(type.index);
      base.vt = VT_PTR;
      base.lptdesc = pointee;
      break;
    }
    default: base.vt = vartype_of(type); break;
  }
  if (!by_reference) return base;
  // The finished type moves into a spare entry and a pointer to it is returned. An [out] interface
  // therefore uses two entries: pointer, pointer, interface.
  TYPEDESC* target = spare++;
  *target = base;
  TYPEDESC ref{};
  ref.vt = VT_PTR;
  ref.lptdesc = target;
  return ref;
}

// Must be at least the longest parameter list in the library, since it sizes the arrays below.
constexpr std::size_t kMaxParams = 8;

// One FUNCDESC with the storage it points into, freed as a whole.
struct FuncBlock {
  // Has to stay the first member: ReleaseFuncDesc gets the address of desc and casts it back to
  // the whole block.
  FUNCDESC desc;
  ELEMDESC params[kMaxParams];
  // A parameter needs at most two entries, one for an interface and one for a reference, so 8
  // parameters take 16 and the last two are room for the result.
  TYPEDESC spare[kMaxParams * 2 + 2];
};
struct VarBlock {
  // First for the same reason as in FuncBlock; lpvarValue points at the value that follows, so
  // both live and die together.
  VARDESC desc;
  VARIANT value;
};

INVOKEKIND invoke_kind(MemberKind kind) {
  switch (kind) {
    case MemberKind::PropGet: return INVOKE_PROPERTYGET;
    case MemberKind::PropPut: return INVOKE_PROPERTYPUT;
    default: return INVOKE_FUNC;
  }
}

class TypeLib;

class TypeInfo final : public kit::platform::SimpleObject<ITypeInfo, IID_ITypeInfo> {
 public:
  explicit TypeInfo(UINT index) : index_(index) {}

  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_INVALIDARG;
    auto* attr = new (std::nothrow) TYPEATTR{};
    // On a failed allocation the caller's pointer becomes null as well.
    if (!(*out = attr)) return E_OUTOFMEMORY;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbAlignment = alignof(void*);
    attr->wMajorVerNum = lib().major_version;
    attr->wMinorVerNum = lib().minor_version;
    attr->lcid = 0;
    if (const InterfaceDesc* itf = interface()) {
      attr->guid = *itf->iid;
      attr->typekind = TKIND_DISPATCH;
      attr->cFuncs = static_cast<WORD>(itf->members.size());
      // Counts the inherited slots before the first own member too, in bytes: 7 inherited slots
      // and 3 members with 8-byte pointers give 80.
      attr->cbSizeVft = static_cast<WORD>((kFirstMemberSlot + itf->members.size()) * sizeof(void*));
      attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
      if (itf->flavor == InterfaceFlavor::Dual)
        attr->wTypeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
      attr->cbSizeInstance = sizeof(void*);
    } else if (index_ == class_index()) {
      attr->guid = *lib().coclass.clsid;
      attr->typekind = TKIND_COCLASS;
      // The default interface and the default event source, which GetRefTypeOfImplType and
      // GetImplTypeFlags answer as 0 and 1.
      attr->cImplTypes = 2;
      attr->wTypeFlags = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
      attr->cbSizeInstance = sizeof(void*);
    } else {
      attr->typekind = TKIND_ENUM;
      attr->cVars = static_cast<WORD>(enumeration()->constants.size());
      attr->cbSizeInstance = 4;
      attr->cbAlignment = 4;
    }
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const InterfaceDesc* itf = interface();
    if (!itf || index >= itf->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc& m = itf->members[index];
    auto block = std::make_unique<FuncBlock>();
    FUNCDESC& d = block->desc;
    d = FUNCDESC{};
    d.memid = m.dispid;
    d.funckind = FUNC_DISPATCH;
    d.invkind = invoke_kind(m.kind);
    d.callconv = CC_STDCALL;
    // A byte offset, not a slot number: slot 9 with 8-byte pointers gives 72.
    d.oVft = static_cast<SHORT>(vtable_slot(*itf, m) * sizeof(void*));
    d.lprgelemdescParam = block->params;
    TYPEDESC* spare = block->spare;
    // Stays in place for members without a result parameter.
    d.elemdescFunc.tdesc.vt = VT_VOID;
    for (const ParamDesc& p : m.params) {
      // The result is reported as the function's return type and left out of the parameters. An
      // [in], an [out] and a result give cParams 2, so the count also serves as the write
      // position.
      if (p.dir == ParamDir::OutRetval) {
        d.elemdescFunc.tdesc = describe_type(p.type, false, spare);
        continue;
      }
      ELEMDESC& e = block->params[d.cParams++];
      e.tdesc = describe_type(p.type, p.dir != ParamDir::In, spare);
      e.paramdesc.pparamdescex = nullptr;
      e.paramdesc.wParamFlags = p.dir == ParamDir::In    ? PARAMFLAG_FIN
                                : p.dir == ParamDir::Out ? PARAMFLAG_FOUT
                                                         : PARAMFLAG_FIN | PARAMFLAG_FOUT;
    }
    *out = &block.release()->desc;
    return S_OK;
  }
  HRESULT GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const EnumDesc* e = enumeration();
    if (!e || index >= e->constants.size()) return TYPE_E_ELEMENTNOTFOUND;
    auto* block = new (std::nothrow) VarBlock{};
    if (!block) return E_OUTOFMEMORY;
    block->value.vt = VT_I4;
    block->value.lVal = e->constants[index].value;
    // Constants have no dispid of their own, so their position is offset by a fixed base. GetNames
    // subtracts the same base to get back to the position; the two must change together.
    block->desc.memid = kEnumConstantBase + static_cast<MEMBERID>(index);
    block->desc.lpvarValue = &block->value;
    block->desc.elemdescVar.tdesc.vt = VT_I4;
    block->desc.varkind = VAR_CONST;
    *out = &block->desc;
    return S_OK;
  }
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    if (const EnumDesc* e = enumeration()) {
      const MEMBERID i = memid - kEnumConstantBase;
      if (i < 0 || static_cast<std::size_t>(i) >= e->constants.size())
        return TYPE_E_ELEMENTNOTFOUND;
      if (max > 0) names[(*count)++] = bstr_of(e->constants[i].name);
      return S_OK;
    }
    const InterfaceDesc* itf = interface();
    // Null for the class as well as for an unknown dispid, so the class has no member names to
    // offer.
    const MemberDesc* m = itf ? first_with_dispid(*itf, memid) : nullptr;
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    if (max > 0) names[(*count)++] = bstr_of(m->name);
    // Parameter names follow the member name in declared order, without the result. Names beyond
    // max are dropped without an error, and count tells how many strings the caller now owns.
    for (const ParamDesc& p : m->params)
      if (p.dir != ParamDir::OutRetval && *count < max) names[(*count)++] = bstr_of(p.name);
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index_ != class_index() || index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *ref = static_cast<HREFTYPE>(index == 0 ? lib().coclass.default_interface
                                            : lib().coclass.default_source);
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index_ != class_index() || index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *flags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) override {
    const InterfaceDesc* itf = interface();
    if (!itf) return DISP_E_UNKNOWNNAME;
    // The shared lookup refuses any other riid, and this method has none to pass on.
    return dispatch_get_ids_of_names(*itf, IID_NULL, names, count, memids);
  }
  HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepinfo, UINT* argErr) override {
    const InterfaceDesc* itf = interface();
    // The call goes through the vtable, which a dispatch-only interface doesn't offer. The
    // instance must be a pointer to this very interface, because the thunk casts it without asking
    // QueryInterface.
    if (!itf || itf->flavor != InterfaceFlavor::Dual) return E_NOTIMPL;
    if (!instance) return E_INVALIDARG;
    return dispatch_invoke(*itf, static_cast<IUnknown*>(instance), memid, IID_NULL, flags, params,
                           result, excepinfo, argErr);
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                           BSTR* file) override {
    if (context) *context = 0;
    set_out(file, nullptr);
    if (memid == MEMBERID_NIL) {
      set_out(name, type_name());
      set_out(doc, index_ == class_index() ? lib().coclass.description : nullptr);
      return S_OK;
    }
    UINT count = 0;
    BSTR first = nullptr;
    // Used to check the dispid and fetch the name in one step. It runs even when no name is
    // wanted, which is why the string may have to be freed below.
    const HRESULT hr = GetNames(memid, &first, 1, &count);
    if (FAILED(hr)) return hr;
    if (name)
      *name = first;
    else
      SysFreeString(first);
    const std::string range = documented_range(memid);
    set_out(doc, range.empty() ? nullptr : range.c_str());
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    // Works without translation because an HREFTYPE is the index itself.
    return get_type_info(ref, info);
  }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override {
    if (address) *address = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    set_out(mops, nullptr);
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override {
    if (index) *index = index_;
    // A caller may ask for the index alone.
    if (!library) return S_OK;
    return load_type_library(library);
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // The descriptor must come from GetFuncDesc: the cast relies on the FuncBlock around it, and
  // deleting that frees the parameter and type arrays too.
  void ReleaseFuncDesc(FUNCDESC* desc) override { delete reinterpret_cast<FuncBlock*>(desc); }
  void ReleaseVarDesc(VARDESC* desc) override { delete reinterpret_cast<VarBlock*>(desc); }

 private:
  const InterfaceDesc* interface() const {
    return index_ < interface_total() ? &lib().interfaces[index_] : nullptr;
  }
  const EnumDesc* enumeration() const {
    // Has no upper bound check, so a TypeInfo must be made through get_type_info, which refuses
    // numbers past the end.
    return index_ >= first_enum_index() ? &lib().enums[index_ - first_enum_index()] : nullptr;
  }
  const char* type_name() const {
    if (const InterfaceDesc* itf = interface()) return itf->name;
    if (const EnumDesc* e = enumeration()) return e->name;
    return lib().coclass.name;
  }
  // Of a property's get and put, the one with more named parameters (the
  // put's value has a name, the get's result has none here).
  // "range MIN..MAX" for a property whose setting accepts a range of values.
  std::string documented_range(MEMBERID memid) const {
    const InterfaceDesc* itf = interface();
    if (!itf) return {};
    for (const MemberDesc& m : itf->members) {
      // A get and a put share the dispid and the rule may sit on either, so the search goes on
      // until a member with a rule and a non-empty range turns up. A range of 0 to 100 reads
      // "range 0..100".
      if (m.dispid != memid || !m.rule) continue;
      const config::ValueRange range = m.rule->accepted();
      if (!range.empty())
        return "range " + std::to_string(range.min) + ".." + std::to_string(range.max);
    }
    return {};
  }
  static const MemberDesc* first_with_dispid(const InterfaceDesc& itf, DISPID dispid) {
    const MemberDesc* best = nullptr;
    auto named = [](const MemberDesc& m) {
      std::size_t n = 0;
      for (const ParamDesc& p : m.params) n += p.dir != ParamDir::OutRetval;
      return n;
    };
    // A get with only a result counts 0 names and its put counts 1, so the put is chosen. On a tie
    // the member declared first stays.
    for (const MemberDesc& m : itf.members)
      if (m.dispid == dispid && (!best || named(m) > named(*best))) best = &m;
    return best;
  }

  UINT index_;
};

class TypeLib final : public kit::platform::SimpleObject<ITypeLib, IID_ITypeLib> {
 public:
  UINT GetTypeInfoCount() override { return type_info_total(); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override { return get_type_info(index, info); }
  // Must agree with the typekind that GetTypeAttr reports: a dual interface is TKIND_DISPATCH here
  // too.
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= type_info_total()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = index < class_index()    ? TKIND_DISPATCH
            : index == class_index() ? TKIND_COCLASS
                                     : TKIND_ENUM;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // Only the class and the interfaces are searched, since enumerations carry no GUID in their
    // attributes.
    if (guid == *lib().coclass.clsid) return get_type_info(class_index(), info);
    for (UINT i = 0; i < interface_total(); ++i)
      if (*lib().interfaces[i].iid == guid) return get_type_info(i, info);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_INVALIDARG;
    auto* attr = new (std::nothrow) TLIBATTR{};
    if (!(*out = attr)) return E_OUTOFMEMORY;
    attr->guid = *lib().libid;
    attr->lcid = lib().lcid;
    attr->syskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    attr->wMajorVerNum = lib().major_version;
    attr->wMinorVerNum = lib().minor_version;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override {
    // The library itself is asked for with -1. Any other negative index turns into a huge unsigned
    // number, -2 into 4294967294, and get_type_info refuses it as not found.
    if (index == -1) {
      if (context) *context = 0;
      set_out(name, lib().name);
      set_out(doc, lib().help_string);
      set_out(file, nullptr);
      return S_OK;
    }
    kit::platform::ComPtr<ITypeInfo> info;
    const HRESULT hr = get_type_info(static_cast<UINT>(index), info.Receive());
    if (FAILED(hr)) return hr;
    return info->GetDocumentation(MEMBERID_NIL, name, doc, context, file);
  }
  HRESULT IsName(LPOLESTR, ULONG, BOOL* found) override {
    if (found) *found = 0;
    return E_NOTIMPL;
  }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
    if (found) *found = 0;
    return E_NOTIMPL;
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }
};

}  // namespace

UINT type_info_total() { return interface_total() + 1 + static_cast<UINT>(lib().enums.size()); }

// The one place where numbers are checked before a TypeInfo is made. The output is nulled first,
// so a refused index leaves no stale pointer.
HRESULT get_type_info(UINT index, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  if (index >= type_info_total()) return TYPE_E_ELEMENTNOTFOUND;
  return kit::platform::CreateWithReference<TypeInfo>(info, index);
}

// Finds the index by pointer distance, so itf must be the element inside the library's own array;
// a copy of the description would give a meaningless number.
HRESULT interface_type_info(const InterfaceDesc& itf, ITypeInfo** info) {
  return get_type_info(static_cast<UINT>(&itf - lib().interfaces.data()), info);
}

HRESULT class_type_info(ITypeInfo** info) { return get_type_info(class_index(), info); }

HRESULT load_type_library(ITypeLib** library) {
  if (!library) return E_INVALIDARG;
  return kit::platform::CreateWithReference<TypeLib>(library);
}

// IDispatch's type information members, for every dual object of the library.
HRESULT dispatch_type_info_count(UINT* count) {
  if (!count) return E_INVALIDARG;
  *count = 1;
  return S_OK;
}

HRESULT dispatch_type_info(const InterfaceDesc& itf, UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // Matches the count of 1 above: a dual object describes just the interface it was asked through.
  if (index != 0) return DISP_E_BADINDEX;
  return interface_type_info(itf, info);
}

}  // namespace vistrel::registration
