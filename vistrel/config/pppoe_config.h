#pragma once
// PPPoE dial-up settings. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSPPPOEConfig final : public ConfigObject<ZelVSPPPOEConfig, IZelVSPPPOE> {
 public:
  HRESULT get_State(ZelVSPPPOEState* pVal) override;
  HRESULT get_UserName(BSTR* pVal) override;
  HRESULT put_UserName(BSTR newVal) override;
  HRESULT get_Password(BSTR* pVal) override;
  HRESULT put_Password(BSTR newVal) override;
  HRESULT get_MTU(short* pVal) override;
  HRESULT put_MTU(short newVal) override;
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override;
  HRESULT put_Enabled(VARIANT_BOOL newVal) override;
  HRESULT get_IPChangedNotifyEnabled(VARIANT_BOOL* pVal) override;
  HRESULT put_IPChangedNotifyEnabled(VARIANT_BOOL newVal) override;
};

}  // namespace vistrel::config
