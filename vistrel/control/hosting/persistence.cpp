// The control's persisted state: format version, extent and TimeOut, 16
// bytes through IPersistStreamInit, the same bytes in the stream "Contents"
// of a storage through IPersistStorage.
#include <cstring>

#include "control/hosting/control_hosting.h"
#include "control/zel_vs_qtr.h"

namespace vistrel::hosting {

namespace {

constexpr OLECHAR kContentsStream[] = u"Contents";

// A stream can report success and still deliver fewer bytes at its end, so the count is checked
// too; a short read becomes E_FAIL.
HRESULT ReadExactly(IStream* stream, void* buffer, ULONG size) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(buffer, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

// Assembles the value from single bytes in an unsigned type, so neither the buffer's alignment nor
// a sign bit matters. The bytes E8 03 read as a SHORT give 0x03E8, which is 1000.
template <class T>
T LittleEndian(const BYTE* bytes) {
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
  return static_cast<T>(value);
}

// The inverse of LittleEndian: a SHORT of 1000 is stored as E8 03.
template <class T>
void PutLittleEndian(BYTE* bytes, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<BYTE>(v >> (8 * i));
}

// A property value in the form it was stored in: its variant type, then the
// value (numbers in their own width, a text as a byte count and UTF-16).
HRESULT ReadVariant(IStream* stream, VARIANT& value) {
  BYTE header[2];
  HRESULT hr = ReadExactly(stream, header, 2);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = LittleEndian<VARTYPE>(header);
  std::size_t width = 0;
  // The type decides how many bytes follow. An unlisted type has no known length, so the read
  // cannot go on and fails.
  switch (vt) {
    case VT_I1:
    case VT_UI1: width = 1; break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: width = 2; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: width = 4; break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: width = 8; break;
    case VT_EMPTY:
    case VT_NULL: width = 0; break;
    case VT_BSTR: {
      BYTE count_bytes[4];
      if (FAILED(hr = ReadExactly(stream, count_bytes, 4))) return hr;
      const ULONG bytes = LittleEndian<ULONG>(count_bytes);
      // Checked before allocating: a damaged count must not request a huge block, and an odd count
      // cannot be UTF-16. The limit is 1 MiB.
      if (bytes > (1u << 20) || bytes % 2) return E_FAIL;
      BSTR text = SysAllocStringByteLen(nullptr, bytes);
      if (!text) return E_OUTOFMEMORY;
      if (FAILED(hr = ReadExactly(stream, text, bytes))) {
        SysFreeString(text);
        return hr;
      }
      // A stored terminator is not part of the text.
      UINT length = bytes / 2;
      while (length > 0 && text[length - 1] == 0) --length;
      VariantInit(&value);
      value.vt = VT_BSTR;
      // A BSTR carries its length in front, so trimming takes a second allocation. Ten stored
      // bytes holding "1000" and a terminator are five characters, trimmed to four.
      value.bstrVal = SysAllocStringLen(text, length);
      SysFreeString(text);
      return value.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    default: return E_FAIL;
  }
  BYTE raw[8] = {};
  // VT_EMPTY and VT_NULL have no value bytes, so nothing is read and raw stays zero.
  if (width && FAILED(hr = ReadExactly(stream, raw, static_cast<ULONG>(width)))) return hr;
  VariantInit(&value);
  value.vt = vt;
  // Fills the whole union; narrower members share its start and see the low bytes, so a VT_I2
  // stored as E8 03 has iVal 1000.
  value.ullVal = LittleEndian<ULONGLONG>(raw);
  if (width == 4 && vt == VT_R4) std::memcpy(&value.fltVal, raw, 4);
  return S_OK;
}

// Takes the [out] HRESULT of a failed dispatch call.
HRESULT FailureOf(HRESULT hr, const EXCEPINFO& info) {
  // DISP_E_EXCEPTION says only that details were supplied, so the failure in scode is preferred.
  // If scode holds no failure, the original code stands.
  if (hr == DISP_E_EXCEPTION && FAILED(info.scode)) return info.scode;
  return hr;
}

// After a failed Invoke these strings belong to the caller. Unset ones are null, which
// SysFreeString accepts.
void FreeExcepInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
}

}  // namespace

HRESULT ControlHosting::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_ZelVSQTR;
  return S_OK;
}

HRESULT ControlHosting::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

// Reads the version, the extent and then TimeOut, and changes the extent only once everything else
// has succeeded.
HRESULT ControlHosting::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  BYTE head[12];
  HRESULT hr = ReadExactly(stream, head, 4);
  if (FAILED(hr)) return hr;
  // A newer format is refused before anything is read from it.
  if (LittleEndian<std::uint32_t>(head) > kStreamVersion) return E_FAIL;
  if (FAILED(hr = ReadExactly(stream, head + 4, 8))) return hr;
  VARIANT value;
  VariantInit(&value);
  if (FAILED(hr = ReadVariant(stream, value))) return hr;
  // TimeOut may have been stored in another type, such as a text. A value that does not fit 16
  // bits, say a VT_I4 of 70000, fails here and does not wrap.
  hr = VariantChangeType(&value, &value, 0, VT_I2);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  // The put raises the control's own range check (Error 1026, E_INVALIDARG).
  DISPID named = DISPID_PROPERTYPUT;
  // A property put passes its new value as a named argument, whose name must be
  // DISPID_PROPERTYPUT: one argument, one of them named.
  DISPPARAMS params{&value, &named, 1, 1};
  EXCEPINFO info{};
  hr = Dispatch()->Invoke(kTimeOutDispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                          &params, nullptr, &info, nullptr);
  VariantClear(&value);
  if (FAILED(hr)) {
    hr = FailureOf(hr, info);
    FreeExcepInfo(info);
    return hr;
  }
  // The put was the last step that could fail, so a refused stream leaves extent_ and dirty_
  // untouched.
  extent_ = {LittleEndian<LONG>(head + 4), LittleEndian<LONG>(head + 8)};
  dirty_ = false;
  return S_OK;
}

HRESULT ControlHosting::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO info{};
  // TimeOut is read through the same dispatch member that Load puts it to, so no second copy is
  // kept here.
  HRESULT hr = Dispatch()->Invoke(kTimeOutDispid, IID_NULL, LOCALE_USER_DEFAULT,
                                  DISPATCH_PROPERTYGET, &none, &value, &info, nullptr);
  if (FAILED(hr)) {
    hr = FailureOf(hr, info);
    FreeExcepInfo(info);
    return hr;
  }
  if (FAILED(hr = VariantChangeType(&value, &value, 0, VT_I2))) return hr;
  BYTE bytes[kStreamSize];
  // The offsets are what Load expects: version at 0, width at 4, height at 8, variant type at 12
  // and value at 14, 16 bytes in all.
  PutLittleEndian<std::uint32_t>(bytes, kStreamVersion);
  PutLittleEndian<LONG>(bytes + 4, extent_.cx);
  PutLittleEndian<LONG>(bytes + 8, extent_.cy);
  PutLittleEndian<VARTYPE>(bytes + 12, VT_I2);
  PutLittleEndian<SHORT>(bytes + 14, value.iVal);
  ULONG written = 0;
  if (FAILED(hr = stream->Write(bytes, kStreamSize, &written))) return hr;
  // A write can succeed and still be short. The state then counts as unsaved, so dirty_ is not
  // cleared.
  if (written != kStreamSize) return STG_E_MEDIUMFULL;
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT ControlHosting::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = kStreamSize;
  return S_OK;
}

// Marks a new object as unsaved; the extent and TimeOut keep their present values.
HRESULT ControlHosting::InitNew() {
  dirty_ = true;
  return S_OK;
}

HRESULT ControlHosting::InitNew(IStorage* storage) {
  if (!storage) return E_POINTER;
  return InitNew();
}

HRESULT ControlHosting::Load(IStorage* storage) {
  if (!storage) return E_POINTER;
  kit::platform::ComPtr<IStream> stream;
  // Streams inside a storage must be opened with STGM_SHARE_EXCLUSIVE; other sharing modes are
  // refused.
  HRESULT hr = storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   stream.Receive());
  if (FAILED(hr)) return hr;
  return Load(stream.Get());
}

HRESULT ControlHosting::Save(IStorage* storage, BOOL) {
  if (!storage) return E_POINTER;
  kit::platform::ComPtr<IStream> stream;
  // STGM_CREATE replaces a stream left by an earlier save, which would otherwise make the call
  // fail.
  HRESULT hr = storage->CreateStream(
      kContentsStream, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, stream.Receive());
  if (FAILED(hr)) return hr;
  return Save(stream.Get(), 1);
}

// Load and Save use the storage only during the call and keep no pointer to it, so there is
// nothing to let go or take up again.
HRESULT ControlHosting::SaveCompleted(IStorage*) { return S_OK; }
HRESULT ControlHosting::HandsOffStorage() { return S_OK; }

}  // namespace vistrel::hosting
