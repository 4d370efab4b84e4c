// The code page of the process's locale, by the name the C library gives
// it. Converters open it by that name rather than asking ICU for its
// default, since ICU builds that fix their default charset to UTF-8 no
// longer look at the locale at all.
#pragma once

#include <string>

namespace Common {

// The C library's code set once a locale other than "C" is in force, else
// the code set that LC_ALL, LC_CTYPE or LANG names ("C" and "POSIX" mean
// ASCII), else the C library's answer for the "C" locale.
std::string LocaleCodeSet();

}  // namespace Common
