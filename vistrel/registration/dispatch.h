#pragma once
// IDispatch served from the type library's description: names to dispids,
// and Invoke by dispid with the arguments converted to the member's declared
// types. Every dual object of the library (the control, the configuration
// objects, the channel objects) answers its IDispatch members through these.
#include "registration/type_library.h"

namespace vistrel::registration {

HRESULT dispatch_type_info_count(UINT* count);
HRESULT dispatch_type_info(const InterfaceDesc& itf, UINT index, LCID lcid, ITypeInfo** info);

// names[0] is a member name, further names are that member's parameter
// names, which map to their positions. Unknown names get DISPID_UNKNOWN and
// the call answers DISP_E_UNKNOWNNAME.
HRESULT dispatch_get_ids_of_names(const InterfaceDesc& itf, REFIID riid, LPOLESTR* names,
                                  UINT count, DISPID* dispids);

// `self` is the object's pointer for the described interface. A member that
// fails gives DISP_E_EXCEPTION with its HRESULT in excepinfo->scode, as
// automation clients expect; argument problems give the usual DISP_E_ codes
// with the offending argument's index (in rgvarg order) in *argErr.
HRESULT dispatch_invoke(const InterfaceDesc& itf, IUnknown* self, DISPID dispid, REFIID riid,
                        WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo,
                        UINT* argErr);

}  // namespace vistrel::registration
