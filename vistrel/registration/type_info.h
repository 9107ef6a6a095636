#pragma once
// ITypeInfo and ITypeLib served from the type library's description.
//
// Type infos are numbered as the library lists them: the interfaces first,
// then the class, then the enumerations; an HREFTYPE is that number. A dual
// interface is described in its dispatch view (TKIND_DISPATCH with
// TYPEFLAG_FDUAL): one function per member, the [out, retval] parameter as
// the function's result. Enumeration constants have member ids from
// kEnumConstantBase on.
#include "registration/type_library.h"
#include "vistrel_ole.h"

namespace vistrel::registration {

inline constexpr MEMBERID kEnumConstantBase = 0x40000000;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

// Number of type infos in the library.
UINT type_info_total();
// A new reference on type info `index`; TYPE_E_ELEMENTNOTFOUND past the end.
HRESULT get_type_info(UINT index, ITypeInfo** info);
HRESULT interface_type_info(const InterfaceDesc& itf, ITypeInfo** info);
HRESULT class_type_info(ITypeInfo** info);
HRESULT load_type_library(ITypeLib** library);

}  // namespace vistrel::registration
