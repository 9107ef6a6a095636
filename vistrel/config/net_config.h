#pragma once
// Network settings. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSNetConfig final : public ConfigObject<ZelVSNetConfig, IZelVSNet> {
 public:
  HRESULT get_MacAddress(BSTR* pVal) override;
  HRESULT get_FlashMacAddress(BSTR* pVal) override;
  HRESULT get_NetMask(BSTR* pVal) override;
  HRESULT get_FixedIP(BSTR* pVal) override;
  HRESULT get_FixedNetMask(BSTR* pVal) override;
  HRESULT get_FixedGateWay(BSTR* pVal) override;
  HRESULT SetNetwork(BSTR szIPAddr, BSTR szNetMask, BSTR szGateWay) override;
  HRESULT get_DNS(short serverID, BSTR* pVal) override;
  HRESULT SetDNS(BSTR DNS0, BSTR DNS1) override;
  HRESULT ClearDNS() override;
  HRESULT get_GateWay(BSTR* pVal) override;
  HRESULT get_IP(BSTR* pVal) override;
  HRESULT get_DHCPClientEnabled(VARIANT_BOOL* pVal) override;
  HRESULT put_DHCPClientEnabled(VARIANT_BOOL newVal) override;
  HRESULT get_DNSClientEnabled(VARIANT_BOOL* pVal) override;
  HRESULT put_DNSClientEnabled(VARIANT_BOOL newVal) override;
  HRESULT put_MacAddress(BSTR newVal) override;
};

}  // namespace vistrel::config
