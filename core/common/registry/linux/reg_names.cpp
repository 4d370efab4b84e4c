/*
 * Compares and splits registry names. NameEquals and UpperCaseName apply the same mapping to one
 * code point at a time, so an index keyed by upper-cased names finds what NameEquals would match.
 * SplitPath takes one step off a path; callers loop on the tail.
 */
#include "core/common/registry/linux/reg_names.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "enterprise/common/strings/narrow.h"

namespace Common::Registry {

std::string NarrowName(const std::u16string& name) {
  char* narrow = nullptr;
  Common::WideToNarrow(&narrow, name.c_str());
  std::string out(narrow);
  delete[] narrow;  // WideToNarrow hands out an array
  return out;
}

std::u16string UpperCaseName(const std::u16string& name) {
  std::u16string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    UChar32 c;
    U16_NEXT(name.data(), i, name.size(), c);
    UChar32 upper = u_toupper(c);
    if (U_IS_BMP(upper)) {
      out.push_back(static_cast<char16_t>(upper));
    } else {
      out.push_back(U16_LEAD(upper));
      out.push_back(U16_TRAIL(upper));
    }
  }
  return out;
}

bool NameEquals(const std::u16string& a, const std::u16string& b) {
  // The same as comparing UpperCaseName of both, without building them.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    UChar32 ca, cb;
    U16_NEXT(a.data(), i, a.size(), ca);
    U16_NEXT(b.data(), j, b.size(), cb);
    if (ca != cb && u_toupper(ca) != u_toupper(cb)) return false;
  }
  // Both must be used up: "Run" does not equal "RunOnce".
  return i == a.size() && j == b.size();
}

std::pair<std::u16string, std::u16string> SplitPath(const std::u16string& path, char16_t separator) {
  size_t at = path.find(separator);
  if (at == std::u16string::npos) return {path, std::u16string()};
  // "A\B\C" gives "A" and "B\C"; "A\" gives "A" and an empty tail.
  return {path.substr(0, at), path.substr(at + 1)};
}

}  // namespace Common::Registry
