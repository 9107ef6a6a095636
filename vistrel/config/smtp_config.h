#pragma once
// Mail servers and sending a mail. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSSMTPConfig final : public ConfigObject<ZelVSSMTPConfig, IZelVSSMTP> {
 public:
  HRESULT get_User(ZelVSSMTPMailServerID serverID, BSTR* pVal) override;
  HRESULT put_User(ZelVSSMTPMailServerID serverID, BSTR newVal) override;
  HRESULT get_Password(ZelVSSMTPMailServerID serverID, BSTR* pVal) override;
  HRESULT put_Password(ZelVSSMTPMailServerID serverID, BSTR newVal) override;
  HRESULT get_MailServer(ZelVSSMTPMailServerID serverID, BSTR* pVal) override;
  HRESULT put_MailServer(ZelVSSMTPMailServerID serverID, BSTR newVal) override;
  HRESULT get_MailFrom(ZelVSSMTPMailServerID serverID, BSTR* pVal) override;
  HRESULT put_MailFrom(ZelVSSMTPMailServerID serverID, BSTR newVal) override;
  HRESULT get_MailTo(ZelVSSMTPMailServerID serverID, BSTR* pVal) override;
  HRESULT put_MailTo(ZelVSSMTPMailServerID serverID, BSTR newVal) override;
  HRESULT get_Authentication(ZelVSSMTPMailServerID serverID,
                             ZelVSSMTPAuthenticationEnable* pVal) override;
  HRESULT put_Authentication(ZelVSSMTPMailServerID serverID,
                             ZelVSSMTPAuthenticationEnable newVal) override;
  HRESULT Send(ZelVSSMTPMailServerID serverID, ZelVSSMTPSendMailType type, BSTR Subject,
               BSTR Content) override;
};

}  // namespace vistrel::config
