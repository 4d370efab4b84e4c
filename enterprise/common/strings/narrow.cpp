/*
 * Counts the units up to the 0 unit, allocates one byte more and masks each unit, so U+20AC
 * becomes 0xAC.
 */
#include "enterprise/common/strings/narrow.h"

#include <cstddef>

namespace Common {

void WideToNarrow(char** out, const char16_t* text) {
  if (text == nullptr) {
    *out = nullptr;
    return;
  }
  size_t n = 0;
  while (text[n] != 0) ++n;
  char* bytes = new char[n + 1];
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
  bytes[n] = 0;
  *out = bytes;
}

}  // namespace Common
