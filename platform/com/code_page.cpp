/*
 * Converts text between UTF-16 and the locale's codeset. Both directions ask nl_langinfo for the
 * codeset on each call: UTF-8 and ASCII names take the hand-written encoder and decoder, and other
 * names go through the iconv template. Bad input never makes a conversion fail; it becomes '?' in
 * narrow text or U+FFFD in wide text, and the scan goes on after it. The BSTR functions at the end
 * add only the length handling and the allocation.
 */
#include "code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "vistrel_com.h"

namespace kit::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// UTF-8 serves the UTF-8 locales and the C locale, whose ASCII it contains.
bool CodePageIsUtf8(const char* codeset) {
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
         std::strcmp(codeset, "US-ASCII") == 0;
}

// The byte order is named because iconv's plain "UTF-16" may write a byte order mark, which would
// end up in the converted text.
const char* Utf16Name() {
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// Each range adds one continuation byte of six bits. U+20AC takes the three-byte branch: 0xE0 | 2,
// 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC. Surrogates are not checked here, so the caller must
// have paired or replaced them.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8FromUtf16(const char16_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600, and the extra ++i steps over the second half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += '?';
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes are not a valid, shortest-form sequence.
std::size_t DecodeUtf8(const unsigned char* text, std::size_t length, std::size_t i, char32_t& c) {
  const unsigned char lead = text[i];
  std::size_t n;
  char32_t minimum;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // inside the buffer.
  if (i + n > length) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((text[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (text[i + k] & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. The other tests reject
  // values past U+10FFFF, such as lead byte F5, and encoded surrogates, such as ED A0 80.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

std::u16string Utf16FromUtf8(const char* text, std::size_t length) {
  std::u16string out;
  // This is an upper bound, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    char32_t c;
    const std::size_t n = DecodeUtf8(bytes, length, i, c);
    // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
    // gives two U+FFFD and then 'A'.
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

// Other codesets go through iconv, one unit at a time past a failure, so an
// unconvertible character costs one replacement and nothing else.
template <typename In, typename Out>
std::basic_string<Out> ConvertWithIconv(const char* to, const char* from, const In* text,
                                        std::size_t length, Out replacement) {
  std::basic_string<Out> out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Without a converter keep the ASCII range, which every code page shares.
    for (std::size_t i = 0; i < length; ++i)
      out += static_cast<std::make_unsigned_t<In>>(text[i]) < 0x80 ? static_cast<Out>(text[i])
                                                                   : replacement;
    return out;
  }
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
  std::size_t inLeft = length * sizeof(In);
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof(buffer);
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Whatever was converted ahead of a failure is already in the buffer, so it is appended before
    // the replacement to keep the order.
    out.append(reinterpret_cast<const Out*>(buffer), (sizeof(buffer) - outLeft) / sizeof(Out));
    // E2BIG only means that the buffer is full; in and inLeft have advanced, and the next round
    // continues from there.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: skip one input unit.
      out += replacement;
      const std::size_t skip = std::min(inLeft, sizeof(In));
      in += skip;
      inLeft -= skip;
      // Returns the converter to its initial state, so that no shift state from the bad input
      // affects the next unit.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string NarrowFromWide(const char16_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  const char* codeset = nl_langinfo(CODESET);
  if (CodePageIsUtf8(codeset)) return Utf8FromUtf16(text, length);
  return ConvertWithIconv<char16_t, char>(codeset, Utf16Name(), text, length, '?');
}

std::u16string WideFromNarrow(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  const char* codeset = nl_langinfo(CODESET);
  if (CodePageIsUtf8(codeset)) return Utf16FromUtf8(text, length);
  return ConvertWithIconv<char, char16_t>(Utf16Name(), codeset, text, length, kReplacement);
}

}  // namespace kit::platform

namespace vistrel {

// The length comes from the BSTR prefix, so embedded NULs are kept. A null BSTR has length 0 and
// gives an empty string.
std::string TextFromBstr(BSTR text) {
  return kit::platform::NarrowFromWide(text, SysStringLen(text));
}

// A null text gives an empty BSTR, not a null one; null comes back only when the allocation is
// refused. The caller owns the result and releases it with SysFreeString.
BSTR BstrFromText(const char* text) {
  const std::u16string wide =
      kit::platform::WideFromNarrow(text, text == nullptr ? 0 : std::strlen(text));
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace vistrel
