#include "enterprise/common/strings/case_mapping.h"

#include <unicode/ustring.h>

namespace Common {

bool ToUpperCase(std::u16string& text) {
  if (text.empty()) return true;
  // Name look-ups (registry keys, archive members, resource names) rely on
  // this, so the root locale is used rather than the default one: under a
  // Turkish default, "i" would become a dotted capital I.
  std::u16string upper(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToUpper(reinterpret_cast<UChar*>(upper.data()), static_cast<int32_t>(upper.size()),
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      upper.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return false;
    upper.resize(static_cast<size_t>(length));
    text = std::move(upper);
    return true;
  }
  return false;
}

}  // namespace Common
