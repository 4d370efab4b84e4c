/*
 * Every overload ends in the one strtoull call of Parse: the counted form first copies the text
 * into a local buffer to give it a terminator, the UTF-16 form narrows it first, and the 32-bit
 * forms cut the result.
 */
#include "enterprise/common/strings/decimal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "enterprise/common/strings/narrow.h"

namespace Common {

namespace {
uint64_t Parse(const char* text) {
  // strtoull sets errno on overflow; putting the old value back keeps that from callers.
  const int saved = errno;
  const uint64_t value = std::strtoull(text, nullptr, 10);
  errno = saved;
  return value;
}
}  // namespace

uint32_t ParseUInt32(const char* text) { return static_cast<uint32_t>(Parse(text)); }

uint64_t ParseUInt64(const char* text, size_t length) {
  char buffer[64];
  // One byte stays free for the terminator, so a length of 70 gives n = 63.
  const size_t n = length < sizeof buffer - 1 ? length : sizeof buffer - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return Parse(buffer);
}

uint32_t ParseUInt32(const char* text, size_t length) {
  return static_cast<uint32_t>(ParseUInt64(text, length));
}

uint64_t ParseUInt64(const std::u16string& text) {
  char* narrow = nullptr;
  WideToNarrow(&narrow, text.c_str());
  std::unique_ptr<char[]> owned(narrow);
  return Parse(owned.get());
}

uint32_t ParseUInt32(const std::u16string& text) { return static_cast<uint32_t>(ParseUInt64(text)); }

}  // namespace Common
