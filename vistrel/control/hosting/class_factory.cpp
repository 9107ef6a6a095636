// The module's class object: DllGetClassObject hands out a factory for the
// control, DllCanUnloadNow reads the count of live objects and locks.
#include "com/com_ptr.h"
#include "control/zel_vs_qtr.h"
#include "core/module_count.h"
#include "vistrel.h"

namespace vistrel::registration {
namespace {

// Alive, the factory itself keeps the module loaded, like any object of it.
class ControlFactory final : public kit::platform::SimpleObject<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregated object hands its outer object the inner unknown only.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return ZelVSQTR::Create(outer, riid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      module_add_ref();
    else
      module_release();
    return S_OK;
  }

 private:
  ModuleCounted counted_;
};

}  // namespace
}  // namespace vistrel::registration

extern "C" VISTREL_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_ZelVSQTR) return CLASS_E_CLASSNOTAVAILABLE;
  kit::platform::ComPtr<IClassFactory> factory;
  const HRESULT hr =
      kit::platform::CreateWithReference<vistrel::registration::ControlFactory>(factory.Receive());
  if (FAILED(hr)) return hr;
  return factory->QueryInterface(riid, ppv);
}

extern "C" VISTREL_API HRESULT DllCanUnloadNow() {
  return vistrel::module_count() == 0 ? S_OK : S_FALSE;
}
