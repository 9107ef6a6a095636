/*
 * Converts GUIDs to and from the brace form. FormatGuid and ParseGuid work on 8-bit text through a
 * 16-byte array in text order, and the exported functions wrap them for wide characters. Fields
 * are split and joined by shifts, so the result does not depend on the machine's byte order.
 */
#include "guid_text.h"

namespace kit::platform {
namespace {

// Where each byte of the GUID sits in the brace form, in the order of the
// structure's bytes as read big-endian field by field.
constexpr std::size_t kDashes[] = {9, 14, 19, 24};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes in text order: Data1 big-endian, Data2, Data3, then Data4.
void BytesOf(const GUID& g, std::uint8_t out[16]) {
  // A Data1 of 0x8695C111 gives the bytes 86 95 C1 11, in the order they are printed.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
  out[4] = static_cast<std::uint8_t>(g.Data2 >> 8);
  out[5] = static_cast<std::uint8_t>(g.Data2);
  out[6] = static_cast<std::uint8_t>(g.Data3 >> 8);
  out[7] = static_cast<std::uint8_t>(g.Data3);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

}  // namespace

std::string FormatGuid(const GUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::uint8_t bytes[16];
  BytesOf(guid, bytes);
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which makes digit groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  out += '}';
  return out;
}

bool ParseGuid(std::string_view text, GUID* guid) {
  // The length is tested before front() and back(), which need a non-empty text; it also keeps
  // every index below in range.
  if (guid == nullptr || text.size() != kGuidTextLength || text.front() != '{' ||
      text.back() != '}')
    return false;
  std::uint8_t bytes[16];
  std::size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    for (std::size_t dash : kDashes)
      if (pos == dash) {
        if (text[pos] != '-') return false;
        ++pos;
      }
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    pos += 2;
  }
  if (pos != kGuidTextLength - 1) return false;
  // The target is written only after the whole text has been accepted, so a failed parse leaves
  // *guid unchanged.
  guid->Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                std::uint32_t{bytes[2]} << 8 | bytes[3];
  guid->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace kit::platform

// Returns the characters written including the NUL, 39, or 0 with the buffer untouched when it has
// room for fewer.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  if (buffer == nullptr || cchMax < static_cast<int>(kit::platform::kGuidTextLength + 1)) return 0;
  const std::string text = kit::platform::FormatGuid(guid);
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = 0;
  return static_cast<int>(text.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (text == nullptr || clsid == nullptr) return E_POINTER;
  std::string narrow;
  // Copies at most 39 characters. An overlong text thus reaches ParseGuid one character too long
  // and is rejected without being scanned to its end. Non-ASCII characters become '?', which is
  // not valid at any place in the form.
  for (std::size_t i = 0; text[i] != 0 && i <= kit::platform::kGuidTextLength; ++i)
    narrow += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  GUID parsed;
  if (!kit::platform::ParseGuid(narrow, &parsed)) return E_INVALIDARG;
  *clsid = parsed;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return CLSIDFromString(text, iid); }
