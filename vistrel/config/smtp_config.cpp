/*
 * Maps the mail settings onto server commands, one pair of catalogue rows per setting, with the
 * server ID passed along as an index. The getters and setters leave the work to the indexed text
 * helpers, whereas Send builds its own argument list and checks it through begin before exec runs
 * the command.
 */
#include "config/smtp_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

namespace {
// The only IDs accepted are 0 and 1; an ID of 2, for example, makes Send fail with E_POINTER.
constexpr bool bad_server(ZelVSSMTPMailServerID id) { return id != 0 && id != 1; }
}  // namespace

HRESULT ZelVSSMTPConfig::get_User(ZelVSSMTPMailServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_smtp_user, serverID, pVal);
}
HRESULT ZelVSSMTPConfig::put_User(ZelVSSMTPMailServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_smtp_user, serverID, newVal);
}
HRESULT ZelVSSMTPConfig::get_Password(ZelVSSMTPMailServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_smtp_password, serverID, pVal);
}
HRESULT ZelVSSMTPConfig::put_Password(ZelVSSMTPMailServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_smtp_password, serverID, newVal);
}
HRESULT ZelVSSMTPConfig::get_MailServer(ZelVSSMTPMailServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_smtp_server, serverID, pVal);
}
HRESULT ZelVSSMTPConfig::put_MailServer(ZelVSSMTPMailServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_smtp_server, serverID, newVal);
}
HRESULT ZelVSSMTPConfig::get_MailFrom(ZelVSSMTPMailServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_smtp_sender, serverID, pVal);
}
HRESULT ZelVSSMTPConfig::put_MailFrom(ZelVSSMTPMailServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_smtp_sender, serverID, newVal);
}
HRESULT ZelVSSMTPConfig::get_MailTo(ZelVSSMTPMailServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_smtp_receiver, serverID, pVal);
}
HRESULT ZelVSSMTPConfig::put_MailTo(ZelVSSMTPMailServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_smtp_receiver, serverID, newVal);
}

// The server has no authentication setting: both members accept and do nothing.
HRESULT ZelVSSMTPConfig::get_Authentication(ZelVSSMTPMailServerID, ZelVSSMTPAuthenticationEnable*) {
  return S_OK;
}
HRESULT ZelVSSMTPConfig::put_Authentication(ZelVSSMTPMailServerID, ZelVSSMTPAuthenticationEnable) {
  return S_OK;
}

// A mail needs a subject or a content; the missing one is sent empty.
HRESULT ZelVSSMTPConfig::Send(ZelVSSMTPMailServerID serverID, ZelVSSMTPSendMailType type,
                              BSTR Subject, BSTR Content) {
  // Both wrappers are needed twice, first for the checks and then as command arguments, so they
  // live until exec returns.
  TextArg subject(Subject), content(Content);
  // A missing text is never too long, so leaving out one of the two does not trip the length
  // check. Subject and content are each measured against the same limit, not as a sum.
  auto too_long = [](const TextArg& t) {
    return !t.missing() && !t.fits(cmd::net_set_smtp_sendmail.text_limit);
  };
  // Each pair holds a failing condition and the code to report for it. Anything but S_OK ends the
  // call here, before the mail command is issued.
  if (HRESULT hr = begin({{bad_server(serverID), E_POINTER},
                          {type != 0 && type != 1, E_POINTER},
                          {subject.missing() && content.missing(), E_POINTER},
                          {too_long(subject) || too_long(content), E_FAIL}});
      hr != S_OK)
    return hr;
  // The order is server, type, subject, content.
  return exec(cmd::net_set_smtp_sendmail,
              {CommandArg::of(serverID), CommandArg::of(type), subject.arg(), content.arg()});
}

}  // namespace vistrel::config
