/*
 * Gives the host the RS485 settings and the pass-through. Baud rate, port and receive timeout are
 * read and set by commands on the server, while address, user name and password are kept in this
 * object's own buffers. Send decodes hexadecimal text and passes the bytes to the bridge in the
 * client's state; Close ends the bridge's connection. Both refresh the RS485 credentials before
 * they use the bridge.
 */
#include "channels/rs485_config.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "channels/channel_state.h"
#include "channels/hex_text.h"
#include "config/command_line_client.h"
#include "core/catalogue_rows.h"

namespace vistrel::channels {

using config::Credentials;
namespace cmd = config::cmd;

// Answers for the two persistence interfaces here and leaves other requests, and a null output
// pointer, to the base class. The reference added belongs to the caller, who must release it.
HRESULT ZelVSRS485Config::QueryInterface(REFIID riid, void** object) {
  if (object != nullptr && (riid == IID_IPersistStreamInit || riid == IID_IPersist)) {
    *object = static_cast<IPersistStreamInit*>(this);
    AddRef();
    return S_OK;
  }
  return ConfigObject::QueryInterface(riid, object);
}

HRESULT ZelVSRS485Config::Close() {
  if (HRESULT hr = check_links(); hr != S_OK) return hr;
  refresh(Credentials::Rs485);
  StateOf(*client()).rs485.Close();
  return S_OK;
}

HRESULT ZelVSRS485Config::get_BaudRate(ZelVSRS485BaudRate* pVal) {
  return show_enum(cmd::rs485_show_baud, pVal);
}

HRESULT ZelVSRS485Config::put_BaudRate(ZelVSRS485BaudRate newVal) {
  return set_number(cmd::rs485_set_baud, newVal);
}

HRESULT ZelVSRS485Config::GetOwnText(const char* field, BSTR* out) {
  if (HRESULT hr = begin({{!out, E_FAIL}}); hr != S_OK) return hr;
  *out = BstrFromText(field);
  return S_OK;
}

// The field must be one of this object's buffers with room for the longest accepted text and its
// terminator, which the extra byte in the copy carries over. A text that is too long is refused
// whole, leaving the field and dirty_ unchanged.
HRESULT ZelVSRS485Config::PutOwnText(char* field, BSTR text) {
  config::TextArg value(text);
  if (HRESULT hr = begin({{!value.fits(kAddressLimit), E_FAIL}}); hr != S_OK) return hr;
  std::memcpy(field, value.c_str(), value.length() + 1);
  dirty_ = true;
  return S_OK;
}

HRESULT ZelVSRS485Config::get_IPAddr(BSTR* pVal) { return GetOwnText(address_, pVal); }
HRESULT ZelVSRS485Config::put_IPAddr(BSTR newVal) { return PutOwnText(address_, newVal); }
HRESULT ZelVSRS485Config::get_UserName(BSTR* pVal) { return GetOwnText(user_, pVal); }
HRESULT ZelVSRS485Config::put_UserName(BSTR newVal) { return PutOwnText(user_, newVal); }
HRESULT ZelVSRS485Config::get_Password(BSTR* pVal) { return GetOwnText(password_, pVal); }
HRESULT ZelVSRS485Config::put_Password(BSTR newVal) { return PutOwnText(password_, newVal); }

HRESULT ZelVSRS485Config::get_TCPPort(short* pVal) {
  return show_number(cmd::rs485_show_port, pVal);
}

HRESULT ZelVSRS485Config::put_TCPPort(short newVal) {
  return set_number(cmd::rs485_set_port, newVal);
}

HRESULT ZelVSRS485Config::get_RecvTimeout(short* pVal) {
  return show_number(cmd::rs485_show_recvtimeout, pVal);
}

HRESULT ZelVSRS485Config::put_RecvTimeout(short newVal) {
  return set_number(cmd::rs485_set_recvtimeout, newVal);
}

HRESULT ZelVSRS485Config::Send(BSTR szCmd) {
  config::TextArg text(szCmd);
  if (HRESULT hr = begin({{text.missing(), E_POINTER}}); hr != S_OK) return hr;
  std::vector<unsigned char> bytes;
  // The length is tested first, so an overlong text is never decoded. Both failures are refused
  // before the bridge is touched, which leaves an open connection alone. A lone last digit is no
  // failure: "0A1" sends the single byte 0x0A.
  if (text.length() > kSendTextLimit ||
      !BytesFromHex(std::string_view(text.c_str(), text.length()), bytes))
    return refuse(kErrorInvalidParameter, E_FAIL);
  // The bridge takes the address to connect to from the client's RS485 credentials, so the refresh
  // has to come before Send.
  refresh(Credentials::Rs485);
  return StateOf(*client()).rs485.Send(bytes.data(), static_cast<int>(bytes.size())) ? S_OK
                                                                                     : E_FAIL;
}

}  // namespace vistrel::channels
