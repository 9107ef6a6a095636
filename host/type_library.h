#pragma once
// The control's type library as a host reads it: the OLE side's ITypeLib and
// ITypeInfo, reached from the control's own type information. The type
// catalogue (type_catalog.h) loads from it; typelib-dump prints it.
#include <string>

#include "host/com_ptr.h"
#include "vistrel_ole.h"

namespace kit::host {

// The type library that describes `object`, and `object`'s own type in it
// when `own_type` is given; empty with `why` set when the control gives no
// type information.
ComPtr<ITypeLib> TypeLibraryOf(IDispatch* object, std::string& why,
                               ComPtr<ITypeInfo>* own_type = nullptr);

}  // namespace kit::host
