/*
 * Writes one byte as hexadecimal text, with flags choosing what surrounds the digits.
 */
#include "core/common/hex_byte.h"

namespace Common {

char* FormatHexByte(char* out, uint8_t byte, unsigned flags) {
  static const char kDigits[] = "0123456789ABCDEF";
  const bool upper = flags & kHexUpperLetters;
  // The prefix and suffix flags each share a bit with this mask, so either brings the '0'.
  if (flags & kHexLeadingZero) *out++ = '0';
  if (flags & kHexPrefixX) *out++ = upper ? 'X' : 'x';
  *out++ = kDigits[byte >> 4];
  *out++ = kDigits[byte & 0x0F];
  if (flags & kHexSuffixH) *out++ = upper ? 'H' : 'h';
  if (flags & kHexTerminate) *out = 0;
  return out;
}

}  // namespace Common
