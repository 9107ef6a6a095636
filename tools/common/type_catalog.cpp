/*
 * Turns the registration library's descriptions into a catalogue that tools can search by name.
 * Control() builds it once, on first use, copying interfaces, members, parameters and enumerations
 * and replacing type references with names. The lookups then walk those lists in order and return
 * the first match, or null or nullopt when there is none. Pointers they return lead into the
 * catalogue itself.
 */
#include "common/type_catalog.h"

#include <cctype>

#include "registration/type_library.h"

namespace kit::tools {
namespace reg = vistrel::registration;

// Letter case does not count, so "base" matches "Base". The casts are needed because std::tolower
// is undefined for a negative char.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The pointers lead into params, so they hold only while this MemberInfo and its list stay
// unchanged.
std::vector<const ParamInfo*> MemberInfo::inputs() const {
  std::vector<const ParamInfo*> in;
  for (const auto& p : params)
    if (!p.out) in.push_back(&p);
  return in;
}

const ParamInfo* MemberInfo::result() const {
  for (const auto& p : params)
    if (p.retval) return &p;
  return nullptr;
}

// The role is part of the key, as one property name can be listed for reading and again for
// writing.
const MemberInfo* InterfaceInfo::find(std::string_view member, MemberRole role) const {
  for (const auto& m : members)
    if (m.role == role && SameName(m.name, member)) return &m;
  return nullptr;
}

// When two constants share a value, the one listed first gives the name.
std::optional<std::string> EnumInfo::name_of(std::int32_t value) const {
  for (const auto& [name, v] : constants)
    if (v == value) return name;
  return std::nullopt;
}

namespace {

// ref.index counts into lib.enums or lib.interfaces, depending on ref.kind; the plain kinds carry
// no type name.
ValueType TypeOf(const reg::TypeLibraryDesc& lib, reg::TypeRef ref) {
  switch (ref.kind) {
    case reg::TypeKind::Short: return {ValueKind::Short, {}};
    case reg::TypeKind::Long: return {ValueKind::Long, {}};
    case reg::TypeKind::Bool: return {ValueKind::Bool, {}};
    case reg::TypeKind::Text: return {ValueKind::Text, {}};
    case reg::TypeKind::Enum: return {ValueKind::Enum, lib.enums[static_cast<size_t>(ref.index)].name};
    case reg::TypeKind::Interface:
      return {ValueKind::Object, lib.interfaces[static_cast<size_t>(ref.index)].name};
  }
  return {};
}

MemberRole RoleOf(reg::MemberKind kind) {
  switch (kind) {
    case reg::MemberKind::Method: return MemberRole::Method;
    case reg::MemberKind::PropGet: return MemberRole::Get;
    case reg::MemberKind::PropPut: return MemberRole::Put;
  }
  return MemberRole::Method;
}

}  // namespace

const TypeCatalog& TypeCatalog::Control() {
  static const TypeCatalog catalog = [] {
    TypeCatalog c;
    const auto& lib = reg::type_library();
    for (const auto& itf : lib.interfaces) {
      InterfaceInfo info{itf.name, {}};
      for (const auto& m : itf.members) {
        MemberInfo member{m.name, m.dispid, RoleOf(m.kind), {}};
        // Every direction but In sets out, and OutRetval sets retval as well, so result() finds
        // that parameter and inputs() leaves it out.
        for (const auto& p : m.params)
          member.params.push_back(
              {p.name, TypeOf(lib, p.type), p.dir != reg::ParamDir::In, p.dir == reg::ParamDir::OutRetval});
        info.members.push_back(std::move(member));
      }
      c.interfaces_.push_back(std::move(info));
    }
    for (const auto& e : lib.enums) {
      EnumInfo info{e.name, {}};
      for (const auto& k : e.constants) info.constants.emplace_back(k.name, k.value);
      c.enums_.push_back(std::move(info));
    }
    c.root_ = lib.interfaces[static_cast<size_t>(lib.coclass.default_interface)].name;
    return c;
  }();
  return catalog;
}

const InterfaceInfo* TypeCatalog::find_interface(std::string_view name) const {
  for (const auto& i : interfaces_)
    if (SameName(i.name, name)) return &i;
  return nullptr;
}

const EnumInfo* TypeCatalog::find_enum(std::string_view name) const {
  for (const auto& e : enums_)
    if (SameName(e.name, name)) return &e;
  return nullptr;
}

// Searches across all enumerations, so a name present in two of them gives the value from the
// earlier one.
std::optional<std::int32_t> TypeCatalog::constant(std::string_view name) const {
  for (const auto& e : enums_)
    for (const auto& [n, v] : e.constants)
      if (SameName(n, name)) return v;
  return std::nullopt;
}

}  // namespace kit::tools
