#pragma once
// What the tools know of the control's object model: the interfaces of its
// type library with their members, parameter types and enumerations, read
// through the control's type information (IDispatch::GetTypeInfo and the
// containing ITypeLib) as any COM client reads it. Calls still go through
// IDispatch by name; the catalogue only tells the tools what exists (for
// `dump`), how to spell a value (enumeration constants) and which results
// are objects. A member added to the type library shows up here by itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vistrel.h"

namespace kit::host {

enum class ValueKind : std::uint8_t { Short, Long, Bool, Text, Enum, Object };

struct ValueType {
  ValueKind kind = ValueKind::Text;
  std::string name;  // the enumeration or interface name for Enum / Object
};

enum class MemberRole : std::uint8_t { Method, Get, Put };

struct ParamInfo {
  std::string name;
  ValueType type;
  bool out = false;     // [out] or [out, retval]
  bool retval = false;  // [out, retval]: the member's result
};

struct MemberInfo {
  std::string name;
  std::int32_t dispid = 0;
  MemberRole role = MemberRole::Method;
  std::vector<ParamInfo> params;
  std::string doc;  // the type library's help string, e.g. "range 1..30"

  // [in] parameters, and the [out, retval] type when there is one.
  std::vector<const ParamInfo*> inputs() const;
  const ParamInfo* result() const;
};

struct InterfaceInfo {
  std::string name;
  std::vector<MemberInfo> members;

  // First member with that name (any case) and role.
  const MemberInfo* find(std::string_view member, MemberRole role) const;
};

struct EnumInfo {
  std::string name;
  std::vector<std::pair<std::string, std::int32_t>> constants;

  std::optional<std::string> name_of(std::int32_t value) const;
};

class TypeCatalog {
 public:
  // The catalogue of the control's type library: empty until LoadControl.
  static const TypeCatalog& Control();
  // Reads it from a control's type information (once per process; later
  // calls keep the first result). False with `why` when it gives none.
  static bool LoadControl(IDispatch* control, std::string& why);

  bool Load(IDispatch* object, std::string& why);

  const InterfaceInfo* find_interface(std::string_view name) const;
  const EnumInfo* find_enum(std::string_view name) const;
  // The control's own interface (IZelVSQTR); null before loading.
  const InterfaceInfo* root() const { return find_interface(root_); }
  // An enumeration constant by name (any case), over every enumeration.
  std::optional<std::int32_t> constant(std::string_view name) const;

  const std::vector<InterfaceInfo>& interfaces() const { return interfaces_; }
  const std::vector<EnumInfo>& enums() const { return enums_; }

 private:
  std::vector<InterfaceInfo> interfaces_;
  std::vector<EnumInfo> enums_;
  std::string root_;
};

bool SameName(std::string_view a, std::string_view b);

// The candidate closest to a mistyped `name` (any case, about a third of
// its letters off at most), or empty: for "did you mean ...".
std::string NearestName(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace kit::host
