/*
 * Widens byte text to UTF-16, one code unit per byte, and holds the string type's out-of-line
 * members.
 */
#include "processor/string.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Processor {

String::~String() = default;

std::u16string String::ToU16String() const { return Processor::ToU16String(*this); }

String StringFromLatin1(const char* text) {
  String result;
  if (text == nullptr) return result;
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  if (length == 0) return result;
  char16_t* buffer = result.getBuffer(static_cast<int32_t>(length));
  if (buffer == nullptr) throw std::bad_alloc();
  // The cast keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9, where a signed char would
  // widen to 0xFFE9.
  for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  result.releaseBuffer(static_cast<int32_t>(length));
  return result;
}

char16_t* WidenToU16Buffer(const char* bytes, size_t length) {
  if (bytes == nullptr) return nullptr;
  // Below this bound length + 1 cannot wrap and the array's byte size still fits size_t.
  if (length >= SIZE_MAX / sizeof(char16_t)) throw std::bad_alloc();
  auto* wide = new char16_t[length + 1];
  for (size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
  wide[length] = 0;
  return wide;
}

}  // namespace Processor
