// The RS485 object's persisted properties: IPAddr, UserName and Password, in
// the control's stream form (a format version, then each value as its
// variant type and data; a text as its byte count, terminator included, and
// its UTF-16 code units). The password is always saved empty and a stored
// one is skipped on load, so the stream never carries it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channels/rs485_config.h"

namespace vistrel::channels {
namespace {

constexpr DWORD kStreamVersion = 0x300;
// A stored text longer than this is not one of ours.
constexpr DWORD kMaxStoredTextBytes = 64 * 1024;

HRESULT ReadExactly(IStream* stream, void* buffer, ULONG count) {
  ULONG got = 0;
  HRESULT hr = stream->Read(buffer, count, &got);
  if (FAILED(hr)) return hr;
  return got == count ? S_OK : E_FAIL;
}

HRESULT WriteExactly(IStream* stream, const void* buffer, ULONG count) {
  ULONG put = 0;
  HRESULT hr = stream->Write(buffer, count, &put);
  if (FAILED(hr)) return hr;
  return put == count ? S_OK : E_FAIL;
}

// Little-endian, as the stream form has it.
template <class T>
void Append(std::vector<std::uint8_t>& bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendText(std::vector<std::uint8_t>& bytes, BSTR text) {
  Append<WORD>(bytes, VT_BSTR);
  const UINT units = SysStringLen(text);
  Append<DWORD>(bytes, (units + 1) * sizeof(OLECHAR));
  for (UINT i = 0; i < units; ++i) Append<WORD>(bytes, text[i]);
  Append<WORD>(bytes, 0);
}

template <class T>
HRESULT ReadValue(IStream* stream, T& value) {
  std::uint8_t raw[sizeof(T)];
  if (HRESULT hr = ReadExactly(stream, raw, sizeof raw); hr != S_OK) return hr;
  value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value = static_cast<T>(value | static_cast<T>(raw[i]) << (8 * i));
  return S_OK;
}

// One stored text; anything but a text is refused.
HRESULT ReadText(IStream* stream, BSTR* out) {
  WORD type = 0;
  DWORD size = 0;
  if (HRESULT hr = ReadValue(stream, type); hr != S_OK) return hr;
  if (type != VT_BSTR) return E_FAIL;
  if (HRESULT hr = ReadValue(stream, size); hr != S_OK) return hr;
  if (size > kMaxStoredTextBytes || size % sizeof(OLECHAR) != 0) return E_FAIL;
  std::vector<std::uint8_t> raw(size);
  if (size > 0)
    if (HRESULT hr = ReadExactly(stream, raw.data(), size); hr != S_OK) return hr;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
    text.push_back(static_cast<char16_t>(raw[i] | raw[i + 1] << 8));
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

struct Bstr {
  BSTR value = nullptr;
  ~Bstr() { SysFreeString(value); }
};

// What Save writes: the version, the address, the user name and an empty
// password.
std::vector<std::uint8_t> SavedForm(const char* address, const char* user) {
  Bstr stored_address, stored_user, password;
  stored_address.value = BstrFromText(address);
  stored_user.value = BstrFromText(user);
  password.value = SysAllocString(u"");
  std::vector<std::uint8_t> bytes;
  Append<DWORD>(bytes, kStreamVersion);
  AppendText(bytes, stored_address.value);
  AppendText(bytes, stored_user.value);
  AppendText(bytes, password.value);
  return bytes;
}

}  // namespace

HRESULT ZelVSRS485Config::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  // Not a class of its own: the object exists only behind a control.
  *clsid = GUID_NULL;
  return S_OK;
}

HRESULT ZelVSRS485Config::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT ZelVSRS485Config::InitNew() { return S_OK; }

HRESULT ZelVSRS485Config::Save(IStream* stream, BOOL clearDirty) {
  if (stream == nullptr) return E_POINTER;
  // The object's own texts, with or without a connected control: a host
  // that saves its document while the control is offline must not lose
  // the settings (the gets would refuse with 2050).
  const std::vector<std::uint8_t> bytes = SavedForm(address_, user_);
  if (HRESULT hr = WriteExactly(stream, bytes.data(), static_cast<ULONG>(bytes.size())); hr != S_OK)
    return hr;
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT ZelVSRS485Config::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  DWORD version = 0;
  if (HRESULT hr = ReadValue(stream, version); hr != S_OK) return hr;
  if (version > kStreamVersion) return E_FAIL;
  Bstr address, user, password;
  if (HRESULT hr = ReadText(stream, &address.value); hr != S_OK) return hr;
  if (HRESULT hr = put_IPAddr(address.value); hr != S_OK) return hr;
  if (HRESULT hr = ReadText(stream, &user.value); hr != S_OK) return hr;
  if (HRESULT hr = put_UserName(user.value); hr != S_OK) return hr;
  // Read past, never used.
  if (HRESULT hr = ReadText(stream, &password.value); hr != S_OK) return hr;
  dirty_ = false;
  return S_OK;
}

HRESULT ZelVSRS485Config::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  size->QuadPart = SavedForm(address_, user_).size();
  return S_OK;
}

}  // namespace vistrel::channels
