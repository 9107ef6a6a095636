/*
 * Reads the date pattern of the user's locale and rewrites it, character by character, as a
 * picture. UserShortDateFormat chains the two steps: UserDatePattern asks a temporary locale
 * object for D_FMT, and DatePictureFromStrftime looks each conversion letter up in kConversions.
 * The pattern "%d/%m/%Y" becomes "dd/MM/yyyy".
 */
#include "kernel/date_format.h"

#include <langinfo.h>
#include <locale.h>
#include <cctype>
#include <cstring>

namespace kit::platform {
namespace {

struct Conversion {
  char letter;
  const char* picture;
};

// What each strftime conversion stands for in a date picture; conversions
// not listed contribute nothing.
constexpr Conversion kConversions[] = {
    {'d', "dd"},         {'e', "d"},    {'m', "MM"}, {'b', "MMM"}, {'h', "MMM"}, {'B', "MMMM"},
    {'Y', "yyyy"},       {'G', "yyyy"}, {'y', "yy"}, {'g', "yy"},  {'C', "yy"},  {'D', "MM/dd/yy"},
    {'F', "yyyy-MM-dd"}, {'%', "%"},    {'n', " "},  {'t', " "},
};

const char* PictureOf(char letter) {
  for (const Conversion& c : kConversions)
    if (c.letter == letter) return c.picture;
  return "";
}

}  // namespace

std::string DatePictureFromStrftime(const char* pattern) {
  std::string picture;
  if (!pattern) return picture;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      if (!std::isalpha(static_cast<unsigned char>(*p)) && *p != '\'') picture += *p;
      continue;
    }
    ++p;
    while (*p && std::strchr("-_0^#", *p)) ++p;                      // flags
    while (*p && std::isdigit(static_cast<unsigned char>(*p))) ++p;  // width
    if (*p == 'E' || *p == 'O') ++p;                                 // modifiers
    // The pattern ended inside a conversion, as with a lone % at the end; going on would step past
    // the terminator.
    if (!*p) break;
    picture += PictureOf(*p);
  }
  return picture;
}

std::string UserDatePattern() {
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (!user) user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (!user) return "%m/%d/%y";
  // Copied before freelocale, which may invalidate the string nl_langinfo_l returned.
  std::string pattern = nl_langinfo_l(D_FMT, user);
  freelocale(user);
  return pattern;
}

std::string UserShortDateFormat() { return DatePictureFromStrftime(UserDatePattern().c_str()); }

}  // namespace kit::platform
