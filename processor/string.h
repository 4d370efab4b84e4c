// Processor::String: the UTF-16 text type of the formatting library. It is
// the Unicode library's string and adds nothing but the conversions to and
// from the standard UTF-16 string used by the rest of the system.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Processor {

class String : public icu::UnicodeString {
 public:
  using icu::UnicodeString::UnicodeString;
  String() = default;
  String(const icu::UnicodeString& other) : icu::UnicodeString(other) {}
  String(const std::u16string& text)
      : icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())) {}
  explicit String(std::u16string_view text)
      : icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())) {}
  String(const String& other) = default;
  String& operator=(const String& other) = default;
  using icu::UnicodeString::operator=;
  ~String() override;

  // A copy of the code units (a bogus string gives the empty text).
  std::u16string ToU16String() const;
};

// Each byte becomes the code unit of the same value; null or "" gives the
// empty string.
String StringFromLatin1(const char* text);

// A new array (free it with delete[]) of `length` + 1 units: each byte as
// the unit of the same value, then a 0 unit; null for a null source. A
// length too large for an array is the heap's std::bad_alloc.
char16_t* WidenToU16Buffer(const char* bytes, size_t length);

// Plain copies between the two UTF-16 string types.
inline std::u16string ToU16String(const icu::UnicodeString& text) {
  if (text.isBogus()) return {};
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}
inline String FromU16String(std::u16string_view text) { return String(text); }

}  // namespace Processor
