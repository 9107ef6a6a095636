#pragma once
// The control library's type library, kept as data: the library itself, its
// one class, its interfaces with their members in slot order, and its
// enumerations. IDispatch (dispatch_impl.h), class information and the
// registration code all read this one description.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vistrel.h"

namespace vistrel::registration {

// How a member is reached through IDispatch::Invoke.
enum class MemberKind : std::uint8_t {
  Method,   // DISPATCH_METHOD
  PropGet,  // DISPATCH_PROPERTYGET
  PropPut,  // DISPATCH_PROPERTYPUT
};

// The automation type of one parameter, without its indirection.
enum class TypeKind : std::uint8_t {
  Short,      // VT_I2
  Long,       // VT_I4
  Bool,       // VT_BOOL (VARIANT_BOOL)
  Text,       // VT_BSTR
  Enum,       // VT_I4, one of the library's enumerations (index)
  Interface,  // VT_DISPATCH, one of the library's interfaces (index)
};

enum class ParamDir : std::uint8_t {
  In,         // [in]
  Out,        // [out], passed by reference
  InOut,      // [in, out], passed by reference
  OutRetval,  // [out, retval]: the result of Invoke
};

struct TypeRef {
  TypeKind kind;
  std::int8_t index = -1;  // enumeration or interface index for Enum / Interface
};

struct ParamDesc {
  const char* name;
  TypeRef type;
  ParamDir dir = ParamDir::In;
};

struct InvokeCall;  // dispatch_thunk.h
}  // namespace vistrel::registration

namespace vistrel::config {
struct CommandRow;  // config/command_row.h
}  // namespace vistrel::config

namespace vistrel::registration {

// Calls one member on an interface pointer with already converted arguments.
using MemberThunk = HRESULT (*)(IUnknown* self, InvokeCall& call);

// How a member of a dual interface is reached in C++: its call from Invoke,
// and the vtable slot the compiler gave the member it calls (dispatch_thunk.h).
struct MemberBinding {
  MemberThunk invoke;
  std::size_t (*slot)();
};

struct MemberDesc {
  const char* name;
  DISPID dispid;
  MemberKind kind;
  std::span<const ParamDesc> params;
  const MemberBinding* binding;  // null for the dispatch-only event interface
  // The catalogue row a setting sends: its accepted range is the property's
  // documented range. Null for members without one.
  const config::CommandRow* rule = nullptr;
};

enum class InterfaceFlavor : std::uint8_t {
  Dual,          // vtable and IDispatch, OLE Automation types only
  DispatchOnly,  // the event interface: only IDispatch::Invoke
};

// Members are listed in vtable order: the first one takes the slot after
// IDispatch::Invoke, each further one the next slot.
struct InterfaceDesc {
  const char* name;
  const IID* iid;
  InterfaceFlavor flavor;
  std::span<const MemberDesc> members;
};

inline constexpr std::size_t kFirstMemberSlot = 7;  // after IUnknown and IDispatch

inline std::size_t vtable_slot(const InterfaceDesc& itf, const MemberDesc& member) {
  return kFirstMemberSlot + static_cast<std::size_t>(&member - itf.members.data());
}

struct EnumConstant {
  const char* name;
  std::int32_t value;
};

struct EnumDesc {
  const char* name;
  std::span<const EnumConstant> constants;
};

struct ClassDesc {
  const char* name;
  const CLSID* clsid;
  const char* description;
  int default_interface;  // index into the interfaces
  int default_source;     // index into the interfaces
};

struct TypeLibraryDesc {
  const char* name;
  const GUID* libid;
  std::uint16_t major_version;
  std::uint16_t minor_version;
  LCID lcid;
  const char* help_string;
  ClassDesc coclass;
  std::span<const InterfaceDesc> interfaces;
  std::span<const EnumDesc> enums;
};

// The description of VISTRELLib.
const TypeLibraryDesc& type_library();

// Lookups over the description; null when there is no such entry.
const InterfaceDesc* find_interface(REFIID iid);
const InterfaceDesc* find_interface(std::string_view name);
const EnumDesc* find_enum(std::string_view name);

// Members of one interface: by dispid and kind, or by name without regard to
// case (as automation names are compared).
const MemberDesc* find_member(const InterfaceDesc& itf, DISPID dispid, MemberKind kind);
bool has_dispid(const InterfaceDesc& itf, DISPID dispid);
const MemberDesc* find_member_by_name(const InterfaceDesc& itf, std::u16string_view name);

// Automation names compare without regard to ASCII case.
bool same_automation_name(std::string_view ascii, std::u16string_view name);

}  // namespace vistrel::registration
