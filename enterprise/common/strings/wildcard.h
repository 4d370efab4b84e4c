// Wildcard matching over UTF-16 text with an any-string and an
// any-character unit (the object model's "Like" passes '%' and '_').
#pragma once

#include <string>

namespace Common {

bool MatchWildcard(const std::u16string& text, const std::u16string& pattern, char16_t any_string,
                   char16_t any_char);

}  // namespace Common
