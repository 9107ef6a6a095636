#pragma once
// Name, restart and factory reset. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSSystemConfig final : public ConfigObject<ZelVSSystemConfig, IZelVSSystem> {
 public:
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT put_Name(BSTR newVal) override;
  HRESULT SetKey(BSTR* pbstrKey) override;
  HRESULT Restore() override;
  HRESULT Restart() override;
};

}  // namespace vistrel::config
