/*
 * Converts integers to and from UTF-16 text with plain arithmetic, so neither the locale nor ICU
 * has a say. The writers fill digits from the low end and the string forms wrap them with a local
 * buffer. ParseNumberText is the one reader; the signed parsers strip a minus and check the range
 * around it. A failed parse leaves the caller's value untouched.
 */
#include "text_format/number_text.h"

#include <array>
#include <charconv>
#include <cstring>

namespace TextFormat {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// "00" to "99".
constexpr auto kDigitPairs = [] {
  // The pair for n stands at 2n and 2n + 1: 47 has its '4' at 94 and its '7' at 95.
  std::array<char16_t, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<size_t>(i) * 2] = static_cast<char16_t>(u'0' + i / 10);
    pairs[static_cast<size_t>(i) * 2 + 1] = static_cast<char16_t>(u'0' + i % 10);
  }
  return pairs;
}();

// Letters go up to 35 here; the caller compares the result with its radix.
int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  return -1;
}

// Writes `digits` hexadecimal digits of `value`, high nibble first, with
// the marks and terminator the flags ask for.
void WriteHex(char16_t* buffer, uint64_t value, int digits, uint32_t flags) {
  // The buffer must hold the digits and whatever marks and terminator are asked for. A uint8_t of
  // 255 gives "0xFF" with the prefix and "0FFh" with the suffix.
  char16_t* p = buffer;
  if (flags & (kHexPrefix | kHexSuffix)) *p++ = u'0';
  if (flags & kHexPrefix) *p++ = (flags & kHexUpperMarks) ? u'X' : u'x';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *p++ = kHexDigits[(value >> shift) & 0xF];
  if (flags & kHexSuffix) *p++ = (flags & kHexUpperMarks) ? u'H' : u'h';
  if (flags & kTextTerminate) *p = 0;
}

U16String HexWithoutLeadingZeros(uint64_t value) {
  char16_t buffer[16];
  int start = 16;
  // The body runs once even for 0, which gives "0". Sixteen nibbles fill the buffer exactly.
  do {
    buffer[--start] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return U16String(buffer + start, buffer + 16);
}

uint64_t Magnitude(int64_t value) {
  // The subtraction is done unsigned, so the lowest int64_t gives 2^63 where negating it as signed
  // would overflow.
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

template <class Int>
bool ParseSigned(const U16String& text, Int& value, uint64_t bound) {
  // The minus counts only as the very first unit: "- 5" is read as -5, but " -5" fails.
  const bool negative = !text.empty() && text[0] == u'-';
  uint64_t magnitude = 0;
  if (!ParseNumberText(magnitude, text.c_str() + (negative ? 1 : 0), 10)) return false;
  // `bound` itself is refused for both signs, so the negation below cannot overflow. For int32_t
  // this also turns away -2147483648.
  if (magnitude >= bound) return false;
  const auto signed_magnitude = static_cast<Int>(magnitude);
  value = negative ? static_cast<Int>(-signed_magnitude) : signed_magnitude;
  return true;
}

}  // namespace

void U64ToDecimalText(char16_t* buffer, uint64_t value, uint32_t flags) {
  // The digits from the end, two at a time; then leading spaces when the
  // fixed width is asked for. Zero is the single digit 0.
  char16_t digits[20];
  // `start` is the index of the first digit written so far. 12345 stores "45", then "23", then the
  // single "1", leaving start at 15.
  int start = 20;
  while (value >= 100) {
    const auto pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    digits[--start] = kDigitPairs[pair + 1];
    digits[--start] = kDigitPairs[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<size_t>(value) * 2;
    digits[--start] = kDigitPairs[pair + 1];
    digits[--start] = kDigitPairs[pair];
  } else {
    digits[--start] = static_cast<char16_t>(u'0' + value);
  }
  char16_t* p = buffer;
  // The unused front of the array has as many units as the padding needs: 15 spaces and 5 digits
  // make 20.
  if (flags & kDecimalPadWithSpaces)
    for (int i = 0; i < start; ++i) *p++ = u' ';
  for (int i = start; i < 20; ++i) *p++ = digits[i];
  if (flags & kTextTerminate) *p = 0;
}

void ToHexText(char16_t* buffer, uint8_t value, uint32_t flags) { WriteHex(buffer, value, 2, flags); }
void ToHexText(char16_t* buffer, uint16_t value, uint32_t flags) { WriteHex(buffer, value, 4, flags); }
void ToHexText(char16_t* buffer, uint32_t value, uint32_t flags) { WriteHex(buffer, value, 8, flags); }
void ToHexText(char16_t* buffer, uint64_t value, uint32_t flags) { WriteHex(buffer, value, 16, flags); }

bool ParseNumberText(uint64_t& value, const char16_t* text, int radix) {
  if (text == nullptr) return false;
  const bool automatic = radix == 10;
  size_t length = 0;
  while (text[length] != 0) ++length;
  if (automatic) {
    if (length == 0) return false;
    // The last character that is not a space, not counting the first.
    size_t last = length - 1;
    while (last > 0 && text[last] == u' ') --last;
    // The suffix has to be known before the digits are read, or the letters in "FFh" would fail as
    // decimal. A lone "h" stays decimal and fails later for want of digits.
    radix = last > 0 && (text[last] == u'h' || text[last] == u'H') ? 16 : 10;
  } else if (radix < 2 || radix > 36) {
    return false;
  }

  size_t i = 0;
  while (text[i] == u' ') ++i;
  uint64_t number = 0;
  bool spaces = false;
  bool suffix = false;
  bool prefix = false;
  int digits = 0;  // since the start, or since the "x"
  for (; text[i] != 0; ++i) {
    const char16_t c = text[i];
    if (c == u' ') {
      spaces = true;
      continue;
    }
    // Spaces may only trail: once one has followed a character, or an "h" was read, anything but a
    // space fails, as in "1 2".
    if (spaces || suffix || c <= u'/') return false;
    if (automatic) {
      // In automatic mode "h" is a mark and not a digit, and it cannot be combined with the
      // prefix: "0x1h" fails.
      if (c == u'h' || c == u'H') {
        if (prefix) return false;
        suffix = true;
        continue;
      }
      // The "x" needs at least one digit before it and only zeros, so "00x1F" passes and "1x2"
      // fails. Restarting the digit count makes a bare "0x" fail.
      if ((c == u'x' || c == u'X') && !prefix && digits > 0 && number == 0) {
        prefix = true;
        radix = 16;
        digits = 0;
        continue;
      }
    }
    const int digit = DigitValue(c);
    if (digit < 0 || digit >= radix) return false;
    const auto r = static_cast<uint64_t>(radix);
    // The limit is tested before multiplying, since the product would wrap. At 1844674407370955161
    // a further 5 still fits and gives 2^64 - 1, while a 6 is refused.
    if (number > (UINT64_MAX - static_cast<uint64_t>(digit)) / r) return false;
    number = number * r + static_cast<uint64_t>(digit);
    ++digits;
  }
  if (digits == 0) return false;
  value = number;
  return true;
}

U16String UInt64ToText(uint64_t value) {
  char16_t buffer[kDecimalBufferUnits];
  U64ToDecimalText(buffer, value, kTextTerminate);
  return U16String(buffer);
}

U16String UInt32ToHexText(uint32_t value) { return HexWithoutLeadingZeros(value); }

U16String UInt64ToHexText(uint64_t value) { return HexWithoutLeadingZeros(value); }

U16String Int64ToText(int64_t value) {
  char16_t buffer[kDecimalBufferUnits + 1];
  // The minus is always stored, and the sign only decides whether the text starts at it or one
  // unit later.
  buffer[0] = u'-';
  U64ToDecimalText(buffer + 1, Magnitude(value), kTextTerminate);
  return U16String(value < 0 ? buffer : buffer + 1);
}

U16String Int64ToHexText(int64_t value) {
  // Negative values show their magnitude and not two's complement: -255 gives "-FF".
  U16String digits = HexWithoutLeadingZeros(Magnitude(value));
  if (value < 0) digits.insert(digits.begin(), u'-');
  return digits;
}

bool ParseInt32Text(const U16String& text, int32_t& value) { return ParseSigned(text, value, uint64_t{1} << 31); }

bool ParseInt64Text(const U16String& text, int64_t& value) { return ParseSigned(text, value, uint64_t{1} << 63); }

void TrimSpaces(U16String& text) {
  const size_t first = text.find_first_not_of(u' ');
  if (first == U16String::npos) {
    text.clear();
    return;
  }
  const size_t last = text.find_last_not_of(u' ');
  // The tail goes first, because removing the front would shift the index in `last`.
  text.erase(last + 1);
  text.erase(0, first);
}

U16String DoubleToFixedText(double value) {
  // The largest double has 309 integer digits; to_chars writes what printf
  // writes for "%.9f" in the C locale, without looking at the locale.
  char buffer[400];
  // With sign, point and nine decimals the longest result is 320 characters, so the buffer
  // suffices and the error code needs no check. 1.5 gives "1.500000000".
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  U16String text;
  text.reserve(static_cast<size_t>(result.ptr - buffer));
  for (const char* p = buffer; p != result.ptr; ++p) text.push_back(static_cast<unsigned char>(*p));
  return text;
}

}  // namespace TextFormat
