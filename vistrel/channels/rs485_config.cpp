#include "channels/rs485_config.h"

namespace vistrel::channels {

HRESULT ZelVSRS485Config::Close() { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::get_BaudRate(ZelVSRS485BaudRate*) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::put_BaudRate(ZelVSRS485BaudRate) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::get_IPAddr(BSTR*) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::put_IPAddr(BSTR) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::get_UserName(BSTR*) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::put_UserName(BSTR) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::get_Password(BSTR*) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::put_Password(BSTR) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::get_TCPPort(short*) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::put_TCPPort(short) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::get_RecvTimeout(short*) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::put_RecvTimeout(short) { return E_NOTIMPL; }
HRESULT ZelVSRS485Config::Send(BSTR) { return E_NOTIMPL; }

}  // namespace vistrel::channels
