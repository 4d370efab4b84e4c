// One byte as two upper-case hexadecimal digits, with optional decorations.
#pragma once

#include <cstdint>

namespace Common {

inline constexpr unsigned kHexLeadingZero = 0x60;  // either bit: a '0' first
inline constexpr unsigned kHexPrefixX = 0x20;      // "0x" before the digits
inline constexpr unsigned kHexSuffixH = 0x40;      // "0..h" around the digits
inline constexpr unsigned kHexUpperLetters = 0x10; // 'X' and 'H'
inline constexpr unsigned kHexTerminate = 0x04;    // a NUL after the output

// Writes the byte into `out`; returns the position after the written
// characters (the NUL, when asked for, is not counted).
char* FormatHexByte(char* out, uint8_t byte, unsigned flags);

}  // namespace Common
