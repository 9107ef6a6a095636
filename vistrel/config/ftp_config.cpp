/*
 * Settings of several FTP servers are read and written with the server ID as the command table
 * row, and Send() starts an upload. The text properties leave their checks to the indexed-text
 * members. The port and Send() list their own checks for begin(), since no shared member combines
 * a server row with a number or takes several arguments.
 */
#include "config/ftp_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

namespace {
constexpr int kLastPutType = 5;
}  // namespace

HRESULT ZelVSFTPConfig::get_ServerName(ZelVSFTPServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_ftp_server, serverID, pVal);
}
HRESULT ZelVSFTPConfig::put_ServerName(ZelVSFTPServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_ftp_server, serverID, newVal);
}
HRESULT ZelVSFTPConfig::get_UserName(ZelVSFTPServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_ftp_user, serverID, pVal);
}
HRESULT ZelVSFTPConfig::put_UserName(ZelVSFTPServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_ftp_user, serverID, newVal);
}
HRESULT ZelVSFTPConfig::get_Password(ZelVSFTPServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_ftp_password, serverID, pVal);
}
HRESULT ZelVSFTPConfig::put_Password(ZelVSFTPServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_ftp_password, serverID, newVal);
}
HRESULT ZelVSFTPConfig::get_Path(ZelVSFTPServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_ftp_path, serverID, pVal);
}
HRESULT ZelVSFTPConfig::put_Path(ZelVSFTPServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_ftp_path, serverID, newVal);
}

HRESULT ZelVSFTPConfig::get_Port(ZelVSFTPServerID serverID, short* pVal) {
  // show_number() would check only the out-pointer, so the server ID is range-checked here before
  // it is used as a row.
  if (HRESULT hr = begin({range_check(cmd::net_show_ftp_port, serverID),
                          null_check(cmd::net_show_ftp_port, pVal)});
      hr != S_OK)
    return hr;
  return read_number(cmd::net_show_ftp_port, pVal, {}, serverID);
}
HRESULT ZelVSFTPConfig::put_Port(ZelVSFTPServerID serverID, short newVal) {
  if (HRESULT hr = begin({range_check(cmd::net_set_ftp_port, serverID), {newVal < 0, E_POINTER}});
      hr != S_OK)
    return hr;
  // The port is the argument and the server ID the row.
  return exec(cmd::net_set_ftp_port, {CommandArg::of(newVal)}, serverID);
}

HRESULT ZelVSFTPConfig::Send(ZelVSFTPServerID serverID, ZelVSFTPContextPutType type, BSTR szMSG) {
  TextArg message(szMSG);
  // The upload has no range check of its own for the server; it borrows the range of the server
  // name setting.
  const bool bad_server = !cmd::net_set_ftp_server.accepted().holds(serverID);
  if (HRESULT hr =
          begin({{bad_server || type < 0 || type > kLastPutType || message.missing(), E_POINTER},
                 {!message.fits(cmd::set_ftp_upload.text_limit), E_FAIL}});
      hr != S_OK)
    return hr;
  // Here the server ID is the first argument, not the row: server 1 with type 5 sends 1, 5 and the
  // message.
  return exec(cmd::set_ftp_upload, {CommandArg::of(serverID), CommandArg::of(type), message.arg()});
}

}  // namespace vistrel::config
