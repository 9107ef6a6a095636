#pragma once
// RS485 settings and the byte bridge. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::channels {

using config::ConfigObject;

class ZelVSRS485Config final : public ConfigObject<ZelVSRS485Config, IZelVSRS485> {
 public:
  HRESULT Close() override;
  HRESULT get_BaudRate(ZelVSRS485BaudRate* pVal) override;
  HRESULT put_BaudRate(ZelVSRS485BaudRate newVal) override;
  HRESULT get_IPAddr(BSTR* pVal) override;
  HRESULT put_IPAddr(BSTR newVal) override;
  HRESULT get_UserName(BSTR* pVal) override;
  HRESULT put_UserName(BSTR newVal) override;
  HRESULT get_Password(BSTR* pVal) override;
  HRESULT put_Password(BSTR newVal) override;
  HRESULT get_TCPPort(short* pVal) override;
  HRESULT put_TCPPort(short newVal) override;
  HRESULT get_RecvTimeout(short* pVal) override;
  HRESULT put_RecvTimeout(short newVal) override;
  HRESULT Send(BSTR szCmd) override;
};

}  // namespace vistrel::channels
