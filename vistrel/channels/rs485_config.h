#pragma once
// RS485 settings and the byte bridge. The object is created by the control and reached through
// its property; the settings members run one command each, Send and Close drive the bridge.
// IPAddr, UserName and Password are the object's own copies of the control's credentials
// (every refresh overwrites them); they are what the object persists, the password as an
// empty text.
#include "config/config_object.h"

namespace vistrel::channels {

using config::ConfigObject;

class ZelVSRS485Config final : public ConfigObject<ZelVSRS485Config, IZelVSRS485>,
                               public IPersistStreamInit {
 public:
  static constexpr std::size_t kAddressLimit = 32;
  static constexpr std::size_t kSendTextLimit = 256;

  // IUnknown, shared by both interfaces.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ConfigObject::AddRef(); }
  ULONG Release() override { return ConfigObject::Release(); }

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

  // IPersist, IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override;

 private:
  HRESULT GetOwnText(const char* field, BSTR* out);
  HRESULT PutOwnText(char* field, BSTR text);

  bool dirty_ = false;
};

}  // namespace vistrel::channels
