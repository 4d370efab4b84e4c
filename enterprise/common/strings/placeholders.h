// Substitution of numbered placeholders such as "{0}". Inserted text is
// never scanned again, and a placeholder whose index has no argument stops
// the substitution: it and everything after it stay as they are.
#pragma once

#include <string>
#include <vector>

namespace Common {

std::string SubstitutePlaceholders(const std::string& pattern, const std::vector<std::string>& args);
std::u16string SubstitutePlaceholders(const std::u16string& pattern,
                                      const std::vector<std::u16string>& args);
// `argument` (UTF-8, null for the empty string) as argument 0.
std::u16string FormatWithArgument(const std::u16string& pattern, const char* argument);
// A catalogue message with `argument` in place of its "{0}".
std::u16string FormatMessageWithArgument(const std::u16string& message, const std::u16string& argument);

}  // namespace Common
