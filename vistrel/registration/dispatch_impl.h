#pragma once
// The four IDispatch members of a dual interface, for any class of the
// library that implements one: derive from DispatchImpl<IZelVS...> instead of
// the interface itself.
#include "registration/dispatch.h"
#include "registration/interface_ids.h"

namespace vistrel::registration {

// The description of Itf, found on first use.
template <class Itf>
const InterfaceDesc& describe() {
  static const InterfaceDesc* const desc = find_interface(iid_of<Itf>());
  return *desc;
}

template <class Itf>
class DispatchImpl : public Itf {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override { return dispatch_type_info_count(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return dispatch_type_info(describe<Itf>(), index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override {
    return dispatch_get_ids_of_names(describe<Itf>(), riid, names, count, dispids);
  }
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepinfo, UINT* argErr) override {
    return dispatch_invoke(describe<Itf>(), static_cast<Itf*>(this), dispid, riid, flags, params,
                           result, excepinfo, argErr);
  }
};

}  // namespace vistrel::registration
