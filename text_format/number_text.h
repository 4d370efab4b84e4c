// Integers as UTF-16 text without the Unicode library: buffer routines that
// write into or read from the caller's memory, and the string forms built
// on them. Digits are "0"-"9" and, in hexadecimal, always "A"-"F".
#pragma once

#include <cstdint>
#include <string>

namespace TextFormat {

using U16String = std::u16string;

// U64ToDecimalText flags.
inline constexpr uint32_t kDecimalPadWithSpaces = 1;  // fixed width of 20 units
inline constexpr uint32_t kTextTerminate = 4;         // a 0 unit after the digits
// ToHexText flags (kTextTerminate too).
inline constexpr uint32_t kHexUpperMarks = 0x10;  // "X" and "H" instead of "x" and "h"
inline constexpr uint32_t kHexPrefix = 0x20;      // "0x" before the digits
inline constexpr uint32_t kHexSuffix = 0x40;      // "h" after them
// With a prefix or a suffix a "0" comes first: 0xFF, 0FFh.

// Room for the longest result: 20 digits and a terminator.
inline constexpr int kDecimalBufferUnits = 21;
// 16 digits, "0x", "h" and a terminator.
inline constexpr int kHexBufferUnits = 21;

void U64ToDecimalText(char16_t* buffer, uint64_t value, uint32_t flags);
// Fixed digit counts: 2, 4, 8 and 16.
void ToHexText(char16_t* buffer, uint8_t value, uint32_t flags);
void ToHexText(char16_t* buffer, uint16_t value, uint32_t flags);
void ToHexText(char16_t* buffer, uint32_t value, uint32_t flags);
void ToHexText(char16_t* buffer, uint64_t value, uint32_t flags);

// Radix 10 means automatic: decimal, or hexadecimal after "0x" or before a
// final "h"; spaces may stand before and after the digits, a sign or any
// other character fails. Another radix (2 to 36) reads letters as digits.
// `value` is valid only when the answer is true.
bool ParseNumberText(uint64_t& value, const char16_t* text, int radix);

U16String UInt64ToText(uint64_t value);
// Without prefix or leading zeros; zero is "0".
U16String UInt32ToHexText(uint32_t value);
U16String UInt64ToHexText(uint64_t value);
// "-" and the digits of the magnitude for a negative value.
U16String Int64ToText(int64_t value);
U16String Int64ToHexText(int64_t value);

// An optional "-" first, then ParseNumberText in automatic mode; the
// magnitude must stay below 2^31 (2^63).
bool ParseInt32Text(const U16String& text, int32_t& value);
bool ParseInt64Text(const U16String& text, int64_t& value);

// Removes leading and trailing U+0020 only.
void TrimSpaces(U16String& text);

// "%.9f" of the C locale, whatever the process's numeric locale.
U16String DoubleToFixedText(double value);

}  // namespace TextFormat
