// Decimal parsing with the semantics of strtoull in base 10: leading white
// space and a sign are accepted, digits are read up to the first non-digit,
// no digits give 0, overflow gives all ones, a minus sign negates modulo 2^64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// The low 32 bits of the 64-bit value of a 0-terminated text.
uint32_t ParseUInt32(const char* text);
// At most the first 63 bytes of the text are parsed.
uint64_t ParseUInt64(const char* text, size_t length);
uint32_t ParseUInt32(const char* text, size_t length);
// The text is narrowed to the low byte of each unit first.
uint64_t ParseUInt64(const std::u16string& text);
uint32_t ParseUInt32(const std::u16string& text);

}  // namespace Common
