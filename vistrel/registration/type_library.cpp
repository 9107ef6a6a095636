/*
 * Answers lookups over the single description that type_library() returns, by linear scans that
 * stop at the first match. The find functions hand back pointers into those static tables, or null
 * when nothing matches. Interface and enumeration names must match exactly, whereas member names
 * go through fold() and ignore ASCII case. The detail helpers follow a VARIANT that refers to
 * another VARIANT.
 */
#include "registration/type_library.h"

#include "registration/dispatch_thunk.h"

namespace vistrel::registration {

namespace {

char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool same_automation_name(std::string_view ascii, std::u16string_view name) {
  // Equal lengths also keep ascii[i] in range in the loop, which counts by name.
  if (ascii.size() != name.size()) return false;
  // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (fold(static_cast<char16_t>(static_cast<unsigned char>(ascii[i]))) != fold(name[i]))
      return false;
  return true;
}

VARTYPE vartype_of(TypeRef type) {
  switch (type.kind) {
    case TypeKind::Short: return VT_I2;
    case TypeKind::Long: return VT_I4;
    case TypeKind::Bool: return VT_BOOL;
    case TypeKind::Text: return VT_BSTR;
    case TypeKind::Enum: return VT_I4;
    case TypeKind::Interface: return VT_DISPATCH;
  }
  return VT_EMPTY;
}

const InterfaceDesc* find_interface(REFIID iid) {
  for (const InterfaceDesc& itf : type_library().interfaces)
    if (*itf.iid == iid) return &itf;
  return nullptr;
}

const InterfaceDesc* find_interface(std::string_view name) {
  for (const InterfaceDesc& itf : type_library().interfaces)
    if (name == itf.name) return &itf;
  return nullptr;
}

const EnumDesc* find_enum(std::string_view name) {
  for (const EnumDesc& e : type_library().enums)
    if (name == e.name) return &e;
  return nullptr;
}

const MemberDesc* find_member(const InterfaceDesc& itf, DISPID dispid, MemberKind kind) {
  for (const MemberDesc& m : itf.members)
    if (m.dispid == dispid && m.kind == kind) return &m;
  return nullptr;
}

bool has_dispid(const InterfaceDesc& itf, DISPID dispid) {
  for (const MemberDesc& m : itf.members)
    if (m.dispid == dispid) return true;
  return false;
}

// A getter and setter share one name, so the first row wins; for TimeOut that is the getter.
const MemberDesc* find_member_by_name(const InterfaceDesc& itf, std::u16string_view name) {
  for (const MemberDesc& m : itf.members)
    if (same_automation_name(m.name, name)) return &m;
  return nullptr;
}

namespace detail {

VARIANT* byref_variant(VARIANT& byref) {
  return byref.vt == (VT_BYREF | VT_VARIANT) ? byref.pvarVal : nullptr;
}

// Releases what the inner VARIANT holds; the outer one keeps its type and pointer.
void clear_byref_target(VARIANT& byref) {
  if (VARIANT* inner = byref_variant(byref)) VariantClear(inner);
}

}  // namespace detail

}  // namespace vistrel::registration
