// The COM stand-in: identifiers, BSTR, VARIANT conversions, code-page text,
// memory streams.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "com/code_page.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "test_object.h"
#include "vistrel.h"

namespace {

using kit::platform::ComPtr;

// Pins down the results of the COM layer's plain functions: GUID text, BSTR allocation, code-page
// conversion, VARIANT conversion and memory streams. Most tests feed a value in, compare the exact
// result or HRESULT, and then try the edges: null, wrong size, overflow, malformed text. Ownership
// is part of what is tested, so strings and variants are freed by hand in the order their owners
// require, and an object with a visible reference count shows whether interface variants balance.
// The code-page tests depend on the process's LC_CTYPE, which one of them switches for its own
// duration.
TEST(Guid, LibraryIdentifiersMatchTheirBraceForm) {
  struct Case {
    const GUID& id;
    const char* text;
  } cases[] = {
      {LIBID_VISTRELLib, "{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}"},
      {CLSID_ZelVSQTR, "{8695C111-9FB8-4C80-B27C-021064F9FFF3}"},
      {IID_IZelVSQTR, "{F9F97DAB-147E-4ECE-BD06-99E5164EB66C}"},
      {DIID__IZelVSQTREvents, "{067D5834-092C-48C0-8595-C6F61DE2A2FD}"},
      {IID_IZelVSBase, "{028915C4-7696-4FC1-882E-0632FD0F3961}"},
      {IID_IZelVSLOG, "{459CA60F-12CD-4688-99B4-CDE928A0E33D}"},
      {IID_IZelVSSystem, "{AB529FEB-E409-4473-978D-7A4E9125FB7D}"},
      {IID_IZelVSSMTP, "{0BFC92BE-9C53-41B7-BA32-609EEEE8690C}"},
      {IID_IZelVSUser, "{787F874B-5052-42EF-8499-540CE7AC7F79}"},
      {IID_IZelVSRS485, "{64AE2DA6-BFEB-446F-87F5-9D95BD87708C}"},
      {IID_IZelVSEmbeddedMotionDection, "{D95EA71A-0D5A-4AE0-ACA3-EDF5CCD13322}"},
      {IID_IZelVSSNTP, "{128E1497-EF44-4B36-853F-19EFBE00CF2E}"},
      {IID_IZelVSFTP, "{A1DBBF1E-0B5E-49D8-8944-7ADE420C2B77}"},
      {IID_IZelVSNet, "{9FE28670-E0C9-4175-805C-0DDEF8E95E19}"},
      {IID_IZelVSEventChannel, "{26460279-2E6A-49FA-AEB8-B43CDDEEF0BA}"},
      {IID_IZelVSPTZ, "{D526B2D4-6716-4A1A-9F21-F5DE6B7B8E99}"},
      {IID_IZelVSGPIO, "{7969BE89-50D2-403E-B1EA-C14C16139084}"},
      {IID_IZelVSPPPOE, "{20C53F7F-D0BE-4761-A976-BB09FC3821CE}"},
      {IID_IZelVSUtility, "{59153B82-1ED9-4408-B449-0F72585C102E}"},
      {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
      {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {IID_IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::platform::FormatGuid(c.id), c.text);
    // Parsing the text back catches a swapped byte order or field that formatting alone could
    // share with the table.
    GUID parsed;
    ASSERT_TRUE(kit::platform::ParseGuid(c.text, &parsed)) << c.text;
    EXPECT_TRUE(parsed == c.id) << c.text;
  }
}

TEST(Guid, WideFormsAndMalformedTexts) {
  OLECHAR buffer[39];
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. The
  // result counts the terminator, and a buffer of 38 is refused with 0 instead of a cut-off text.
  EXPECT_EQ(StringFromGUID2(CLSID_ZelVSQTR, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{8695C111-9FB8-4C80-B27C-021064F9FFF3}");
  EXPECT_EQ(StringFromGUID2(CLSID_ZelVSQTR, buffer, 38), 0);

  CLSID clsid;
  // Hex digits are accepted in either case.
  EXPECT_EQ(CLSIDFromString(u"{8695c111-9fb8-4c80-b27c-021064f9fff3}", &clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_ZelVSQTR);
  // Among these are missing braces, a trailing character, a digit outside hex, and a hyphen moved
  // to the end, which keeps the length at 38 so that a length check alone would let it through.
  for (const char16_t* bad :
       {u"", u"8695C111-9FB8-4C80-B27C-021064F9FFF3", u"{8695C111-9FB8-4C80-B27C-021064F9FFF3",
        u"{8695C111-9FB8-4C80-B27C-021064F9FFF3}x", u"{8695C111-9FB8-4C80B27C-021064F9FFF3-}",
        u"{8695C11G-9FB8-4C80-B27C-021064F9FFF3}"})
    EXPECT_EQ(CLSIDFromString(bad, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_POINTER);
}

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  std::uint32_t prefix;
  // A BSTR points at its first character; the byte length sits in the four bytes before it. Three
  // characters of two bytes give 6, with the terminator left out.
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[3], 0);

  // Embedded NULs count; a null source gives zeroed characters.
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  EXPECT_EQ(zeros[0], 0);

  // Reallocating from the string's own characters is safe.
  EXPECT_TRUE(SysReAllocStringLen(&s, s + 1, 2));
  // The source was inside the block being replaced, so its characters had to be copied before the
  // old block was released. The call also updates s, which is why only the new pointer is freed
  // below.
  EXPECT_EQ(std::u16string(s), u"bc");

  BSTR odd = SysAllocStringByteLen("xyz", 3);
  // The byte length is kept exactly, while the character length rounds down: 3 / 2 = 1.
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);

  // A null source gives a null BSTR, which the length and free functions accept as an empty
  // string.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  for (BSTR b : {s, embedded, zeros, odd}) SysFreeString(b);
}

TEST(CodePage, Utf8RoundTripAndReplacements) {
  // Surrogate pair, two- and three-byte characters.
  const std::u16string wide = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
  // The emoji is two UTF-16 units but one four-byte UTF-8 sequence, so the pair has to be joined
  // before encoding.
  const std::string narrow = kit::platform::NarrowFromWide(wide.data(), wide.size());
  EXPECT_EQ(narrow,
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(kit::platform::WideFromNarrow(narrow.data(), narrow.size()), wide);

  // A high surrogate with no partner has no UTF-8 form and narrows to '?'. In the other direction
  // each bad byte is replaced separately, so c0 af e2 82 yields four U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(kit::platform::NarrowFromWide(lone, 3), "a?b");
  // Invalid, overlong and truncated sequences become U+FFFD each.
  EXPECT_EQ(kit::platform::WideFromNarrow("a\xff"
                                          "b\xc0\xaf\xe2\x82",
                                          7),
            u"a\ufffdb\ufffd\ufffd\ufffd\ufffd");

  BSTR b = vistrel::BstrFromText("caf\xc3\xa9");
  // Five bytes become four characters, because c3 a9 is a single é.
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(vistrel::TextFromBstr(b), "caf\xc3\xa9");
  SysFreeString(b);
  EXPECT_EQ(vistrel::TextFromBstr(nullptr), "");
  // Null text still gives an allocated, empty BSTR, unlike SysAllocString(nullptr), so the caller
  // has a string to free.
  BSTR empty = vistrel::BstrFromText(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// Builds a single-byte locale in the scratch directory (the system may have
// none installed) and switches LC_CTYPE to it for the test's duration.
class SingleByteLocale {
 public:
  // Copies the current locale name at once, since a later setlocale call may overwrite the
  // returned buffer. If localedef fails, the constructor returns before touching the environment
  // or the locale, and Active() stays false. LOCPATH has to be set before setlocale, which looks
  // there for the freshly built locale.
  SingleByteLocale() : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    const std::string dir = std::filesystem::current_path() / "locales";
    std::filesystem::create_directories(dir);
    const std::string build =
        "localedef -i en_US -f ISO-8859-1 '" + dir + "/en_US.ISO-8859-1' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return;
    setenv("LOCPATH", dir.c_str(), 1);
    active_ = std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr;
  }
  // Puts the saved locale back even when the switch never happened; setting the same name again
  // changes nothing.
  ~SingleByteLocale() {
    std::setlocale(LC_CTYPE, saved_.c_str());
    unsetenv("LOCPATH");
  }
  bool Active() const { return active_; }

 private:
  std::string saved_;
  // True only once the locale was both built and selected; tests skip otherwise.
  bool active_ = false;
};

TEST(CodePage, SingleByteLocaleGoesThroughItsCodeset) {
  SingleByteLocale locale;
  if (!locale.Active()) GTEST_SKIP() << "localedef or the en_US locale source is missing";
  const std::u16string wide = u"caf\u00e9 \u20ac";
  // Latin-1 holds é as the single byte e9 but has no euro sign, so that becomes '?'.
  EXPECT_EQ(kit::platform::NarrowFromWide(wide.data(), wide.size()), "caf\xe9 ?");
  EXPECT_EQ(kit::platform::WideFromNarrow("\xe9t\xe9", 3), u"\u00e9t\u00e9");
  // A lone fc is not valid UTF-8, so getting ü back shows that the text helpers follow the locale
  // too.
  BSTR b = vistrel::BstrFromText("\xfc");
  EXPECT_EQ(std::u16string(b), u"\u00fc");
  EXPECT_EQ(vistrel::TextFromBstr(b), "\xfc");
  SysFreeString(b);
}

VARIANT MakeI4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// The variant owns the new string, so the caller has to pass it to VariantClear; results of MakeI4
// own nothing and need no clearing.
VARIANT MakeText(const char16_t* text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(text);
  return x;
}

TEST(Variant, NumberConversions) {
  // Values sit on or just past the limits of the target type: 32768 is one more than a SHORT
  // holds, and -1 is refused by the unsigned types instead of wrapping to a large number.
  struct Case {
    LONG in;
    VARTYPE to;
    HRESULT hr;
    LONGLONG expected;
  } cases[] = {
      {30000, VT_I2, S_OK, 30000},      {32768, VT_I2, DISP_E_OVERFLOW, 0},
      {-32768, VT_I2, S_OK, -32768},    {-1, VT_UI1, DISP_E_OVERFLOW, 0},
      {255, VT_UI1, S_OK, 255},         {-1, VT_I8, S_OK, -1},
      {-1, VT_UI4, DISP_E_OVERFLOW, 0},
  };
  for (const auto& c : cases) {
    VARIANT src = MakeI4(c.in), dst;
    // VariantChangeType clears what the destination held, so an uninitialised vt could make it
    // free a garbage pointer.
    VariantInit(&dst);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr) << c.in << " to " << c.to;
    if (c.hr == S_OK) {
      EXPECT_EQ(dst.vt, c.to);
      // Reads the union member that belongs to the target type; the rows that succeed use only
      // VT_I2, VT_UI1 and VT_I8.
      LONGLONG got = c.to == VT_I2 ? dst.iVal : c.to == VT_UI1 ? dst.bVal : dst.llVal;
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY) << "a failed change leaves the destination alone";
    }
  }
  // Doubles round half to even; booleans are -1 and 0.
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_R8;
  d.dblVal = 2.5;
  // Source and destination are the same variant here, so the value has to be read before the
  // result is stored. 2.5 lies midway between 2 and 3 and goes to the even 2.
  EXPECT_EQ(VariantChangeType(&d, &d, 0, VT_I2), S_OK);
  EXPECT_EQ(d.iVal, 2);
  // Any nonzero number becomes VARIANT_TRUE, so the 7 is lost and converting back gives -1.
  VARIANT b = MakeI4(7);
  EXPECT_EQ(VariantChangeType(&b, &b, 0, VT_BOOL), S_OK);
  EXPECT_EQ(b.boolVal, VARIANT_TRUE);
  EXPECT_EQ(VariantChangeType(&b, &b, 0, VT_I4), S_OK);
  EXPECT_EQ(b.lVal, -1);
}

TEST(Variant, TextConversions) {
  // Text that is a number but too large gives an overflow, while text that is not wholly a number
  // gives a type mismatch. Surrounding spaces are ignored, and 1.5 rounds to the even 2.
  struct Case {
    const char16_t* text;
    HRESULT hr;
    SHORT value;
  } cases[] = {
      {u"1234", S_OK, 1234},
      {u"  -7 ", S_OK, -7},
      {u"40000", DISP_E_OVERFLOW, 0},
      {u"12abc", DISP_E_TYPEMISMATCH, 0},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u"True", S_OK, -1},
      {u"1.5", S_OK, 2},
  };
  for (const auto& c : cases) {
    VARIANT src = MakeText(c.text), dst;
    VariantInit(&dst);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I2), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(dst.iVal, c.value);
    }
    // Only the source owns a string; a VT_I2 destination has nothing to free.
    VariantClear(&src);
  }
  VARIANT n = MakeI4(-42);
  // Converted in place, the variant now owns a BSTR and needs the clear below.
  ASSERT_EQ(VariantChangeType(&n, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(n.bstrVal), u"-42");
  VariantClear(&n);

  VARIANT t;
  VariantInit(&t);
  t.vt = VT_BOOL;
  t.boolVal = VARIANT_TRUE;
  VARIANT s;
  VariantInit(&s);
  ASSERT_EQ(VariantChangeType(&s, &t, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(s.bstrVal), u"-1");
  VariantClear(&s);
  // Without this flag a boolean is written as its number, -1; with it, as a word.
  ASSERT_EQ(VariantChangeType(&s, &t, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(s.bstrVal), u"True");
  VariantClear(&s);

  // By-reference sources are read through; the copy owns its own text.
  BSTR owned = SysAllocString(u"9");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &owned;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantChangeType(&copy, &ref, 0, VT_BSTR), S_OK);
  // A different pointer proves that the text was copied; sharing it would free the string twice,
  // once through copy and once through owned.
  EXPECT_NE(copy.bstrVal, owned);
  VariantClear(&copy);
  ASSERT_EQ(VariantChangeType(&copy, &ref, 0, VT_UI2), S_OK);
  EXPECT_EQ(copy.uiVal, 9);
  // Clearing leaves the referenced string alone, so owned is still valid and is freed by its
  // holder on the next line.
  EXPECT_EQ(VariantClear(&ref), S_OK);  // by-reference: owns nothing
  SysFreeString(owned);
}

// Counts references so interface variants can be checked for leaks.
class Counted final : public kit::test::TestDispatch<IDispatch> {
 public:
  // Needed only to make the class concrete; the test looks at the reference count, not at calls.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

TEST(Variant, InterfacesAreCountedThroughCopyAndClear) {
  Counted object;
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_UNKNOWN;
  a.punkVal = &object;
  // The raw pointer store counts nothing, so this adds the reference that VariantClear(&a) will
  // release.
  object.AddRef();
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // One for the object itself, one for a and one for b.
  EXPECT_EQ(object.refs, 3u);
  VARIANT c;
  VariantInit(&c);
  ASSERT_EQ(VariantChangeType(&c, &a, 0, VT_DISPATCH), S_OK);
  // The change to VT_DISPATCH gives c a reference of its own, the fourth.
  EXPECT_EQ(object.refs, 4u);
  EXPECT_EQ(VariantChangeType(&c, &a, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&a);
  VariantClear(&b);
  VariantClear(&c);
  // Three clears take 4 back to 1, the object's own count. It is a local variable, so the variants
  // must let go of it before the test ends.
  EXPECT_EQ(object.refs, 1u);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7FF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(MemoryStream, WriteSeekReadAndClone) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, stream.Receive()), S_OK);
  const std::uint8_t bytes[] = {0x00, 0x03, 0x00, 0x00, 1, 2, 3};
  ULONG done = 0;
  ASSERT_EQ(stream->Write(bytes, sizeof bytes, &done), S_OK);
  EXPECT_EQ(done, sizeof bytes);
  ULARGE_INTEGER pos;
  ASSERT_EQ(stream->Seek({2}, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 2u);
  std::uint8_t read[16] = {};
  ASSERT_EQ(stream->Read(read, sizeof read, &done), S_OK);
  // Seven bytes were written and reading starts at offset 2, so 5 are left. Asking for 16 is no
  // error: the call succeeds and reports the shorter count, and read[4] is the last byte written.
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(read[4], 3);
  // A position before the start is refused.
  EXPECT_EQ(stream->Seek({-1}, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, sizeof bytes);

  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(clone.Receive()), S_OK);
  // A clone has a seek position of its own, which by the IStream contract begins where the
  // original stood, here the end, so it is rewound before reading.
  ASSERT_EQ(clone->Seek({0}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(clone->Read(read, 2, &done), S_OK);
  EXPECT_EQ(read[1], 0x03);
  ComPtr<ISequentialStream> sequential;
  EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, sequential.ReceiveVoid()), S_OK);
}

}  // namespace
