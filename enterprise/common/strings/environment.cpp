/*
 * Passes the name to getenv as UTF-8 and decodes the value from UTF-8; callers can't tell unset,
 * empty and undecodable values apart.
 */
#include "enterprise/common/strings/environment.h"

#include <cstdlib>

#include "core/common/utf8_codec.h"

namespace Common {

std::u16string GetEnvironmentW(const std::u16string& name) {
  std::string narrow;
  Utf16ToUtf8(name.c_str(), -1, narrow);
  const char* value = std::getenv(narrow.c_str());
  if (value == nullptr) return {};
  std::u16string out;
  if (!Utf8ToUtf16(value, -1, out)) return {};
  return out;
}

}  // namespace Common
