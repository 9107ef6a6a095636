#pragma once
// Conversion between UTF-16 and 8-bit text in the system code page (the
// codeset of the current locale; the C locale's ASCII is read as UTF-8).
// The BSTR forms are vistrel::TextFromBstr and vistrel::BstrFromText in
// vistrel_com.h.
#include <cstddef>
#include <string>

namespace kit::platform {

// Characters the code page cannot hold (and lone surrogates) become '?'.
std::string NarrowFromWide(const char16_t* text, std::size_t length);
// Byte sequences that are not valid in the code page become U+FFFD.
std::u16string WideFromNarrow(const char* text, std::size_t length);

}  // namespace kit::platform
