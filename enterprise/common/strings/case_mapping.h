// Upper-casing of UTF-16 text, independent of the user's locale.
#pragma once

#include <string>

namespace Common {

// Upper-cases the whole string with the full case mapping of the root
// locale (a sharp s becomes "SS"; an "i" is always "I", whatever the
// interface language). False, with the string unchanged, when the Unicode
// library reports a failure.
bool ToUpperCase(std::u16string& text);

}  // namespace Common
