#include "enterprise/common/strings/wildcard.h"

namespace Common {

// Pattern-driven scan with one remembered star. Once the pattern is used up
// the remaining text is not retried, so "%b" does not match "abcb".
bool MatchWildcard(const std::u16string& t, const std::u16string& p, char16_t star, char16_t one) {
  if (p.empty()) return true;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t i = 0, j = 0;
  size_t star_at = kNone, star_text = 0;
  while (j < p.size()) {
    if (p[j] == star) {
      star_at = j;
      star_text = i;
      ++j;
    } else if (i < t.size() && (p[j] == one || p[j] == t[i])) {
      ++i;
      ++j;
    } else if (star_at != kNone && star_text != t.size()) {
      j = star_at + 1;
      i = star_text;
      ++star_text;
    } else {
      return false;
    }
  }
  return i == t.size() || p.back() == star;
}

}  // namespace Common
