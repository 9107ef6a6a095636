#pragma once
// The server's event log. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSLOGConfig final : public ConfigObject<ZelVSLOGConfig, IZelVSLOG> {
 public:
  HRESULT Clear() override;
  HRESULT get_Contents(short Index, BSTR* pVal) override;
  HRESULT Add(BSTR newVal) override;
  HRESULT get_Count(short* pVal) override;
};

}  // namespace vistrel::config
