#pragma once
// The user's short date format. The kernel this kit was designed on gives it
// as a picture such as "dd/MM/yyyy" or "M/d/yy" (d day, M month, y year);
// here it comes from the locale's date format (nl_langinfo(D_FMT) under the
// user's LC_TIME) and is translated into such a picture.
#include <string>

namespace kit::platform {

// Translates a strftime date pattern into a date picture:
//   %d -> dd, %e -> d, %m -> MM, %b %h -> MMM, %B -> MMMM,
//   %Y %G -> yyyy, %y %g %C -> yy, %D -> MM/dd/yy, %F -> yyyy-MM-dd,
//   %% -> %, %n %t -> blank.
// Flags, widths and the E/O modifiers are ignored. Weekday names, other
// conversions and letters of literal text are dropped so that the letters
// d, M and y in the picture always stand for fields; other literal
// characters are kept.
std::string DatePictureFromStrftime(const char* pattern);

// The strftime date pattern of the user's LC_TIME locale (from the
// environment, as setlocale(LC_TIME, "") would choose it, without touching
// the process's locale); the "C" locale's pattern when the environment
// names no usable locale.
std::string UserDatePattern();

// DatePictureFromStrftime(UserDatePattern()).
std::string UserShortDateFormat();

}  // namespace kit::platform
