/*
 * Replaces numbered placeholders in narrow and UTF-16 text by one template, which edits a copy of
 * the pattern from left to right. The position `scan` divides the finished part from the part
 * still to be searched, and ParseUInt32 turns the digits into an index. The two Format functions
 * pass a list of one argument, so only index 0 can be replaced there.
 */
#include "enterprise/common/strings/placeholders.h"

#include "core/common/utf8_codec.h"
#include "enterprise/common/strings/decimal.h"

namespace Common {

namespace {

template <class Char>
std::basic_string<Char> Substitute(const std::basic_string<Char>& pattern,
                                   const std::vector<std::basic_string<Char>>& args) {
  auto is_digit = [](Char c) { return c >= Char('0') && c <= Char('9'); };
  std::basic_string<Char> result = pattern;
  size_t scan = 0;
  for (;;) {
    const size_t open = result.find(Char('{'), scan);
    if (open == std::basic_string<Char>::npos) return result;
    size_t end = open + 1;
    if (end >= result.size() || !is_digit(result[end])) {
      // Only the brace itself is passed over, so in "{{0}}" the second brace still opens a
      // placeholder.
      scan = open + 1;
      continue;
    }
    while (end < result.size() && is_digit(result[end])) ++end;
    if (end >= result.size()) return result;  // digits run to the end
    if (result[end] != Char('}')) {
      // The character at `end` is looked at again, as it may be a brace: "{1{0}" still has its
      // "{0}" replaced.
      scan = end;
      continue;
    }
    std::string digits;
    for (size_t i = open + 1; i < end; ++i) digits.push_back(static_cast<char>(result[i]));
    const uint32_t index = ParseUInt32(digits.c_str());
    if (index >= args.size()) return result;
    result.replace(open, end + 1 - open, args[index]);
    scan = open + args[index].size();
  }
}

}  // namespace

std::string SubstitutePlaceholders(const std::string& pattern, const std::vector<std::string>& args) {
  return Substitute(pattern, args);
}

std::u16string SubstitutePlaceholders(const std::u16string& pattern,
                                      const std::vector<std::u16string>& args) {
  return Substitute(pattern, args);
}

std::u16string FormatWithArgument(const std::u16string& pattern, const char* argument) {
  std::u16string arg;
  if (argument != nullptr) Utf8ToUtf16(argument, -1, arg);
  return Substitute(pattern, std::vector<std::u16string>{arg});
}

std::u16string FormatMessageWithArgument(const std::u16string& message, const std::u16string& argument) {
  return Substitute(message, std::vector<std::u16string>{argument});
}

}  // namespace Common
