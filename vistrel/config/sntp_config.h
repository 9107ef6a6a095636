#pragma once
// Date, time and time servers. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSSNTPConfig final : public ConfigObject<ZelVSSNTPConfig, IZelVSSNTP> {
 public:
  HRESULT get_Date(BSTR* pVal) override;
  HRESULT put_Date(BSTR newVal) override;
  HRESULT get_Time(BSTR* pVal) override;
  HRESULT put_Time(BSTR newVal) override;
  HRESULT get_Zone(short* pVal) override;
  HRESULT put_Zone(short newVal) override;
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override;
  HRESULT put_Enabled(VARIANT_BOOL newVal) override;
  HRESULT get_Server(ZelVSSNTPServerID serverID, BSTR* pVal) override;
  HRESULT put_Server(ZelVSSNTPServerID serverID, BSTR newVal) override;
};

}  // namespace vistrel::config
