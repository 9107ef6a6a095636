#pragma once
// FTP upload targets and uploads. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSFTPConfig final : public ConfigObject<ZelVSFTPConfig, IZelVSFTP> {
 public:
  HRESULT get_ServerName(ZelVSFTPServerID serverID, BSTR* pVal) override;
  HRESULT put_ServerName(ZelVSFTPServerID serverID, BSTR newVal) override;
  HRESULT get_UserName(ZelVSFTPServerID serverID, BSTR* pVal) override;
  HRESULT put_UserName(ZelVSFTPServerID serverID, BSTR newVal) override;
  HRESULT get_Password(ZelVSFTPServerID serverID, BSTR* pVal) override;
  HRESULT put_Password(ZelVSFTPServerID serverID, BSTR newVal) override;
  HRESULT put_Port(ZelVSFTPServerID serverID, short newVal) override;
  HRESULT Send(ZelVSFTPServerID serverID, ZelVSFTPContextPutType type, BSTR szMSG) override;
  HRESULT get_Port(ZelVSFTPServerID serverID, short* pVal) override;
  HRESULT get_Path(ZelVSFTPServerID serverID, BSTR* pVal) override;
  HRESULT put_Path(ZelVSFTPServerID serverID, BSTR newVal) override;
};

}  // namespace vistrel::config
