/*
 * Converts through temporary strings: the input is cut at its zeros, each piece goes through the
 * codec, and the joined result is copied to the caller. The buffer forms limit the size at
 * different ends: decoding trims the finished text, while encoding shortens the input beforehand.
 * Both keep a surrogate pair together at the cut.
 */
#include "processor/convert/converter_utf8.h"

#include <cstring>
#include <string>

#include "core/common/safe_assert.h"
#include "core/common/utf8_codec.h"

namespace Processor {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The codec ends its input at a 0 byte or unit; a converter is given a
// length, so a 0 inside the input is carried over as a 0 of its own.
std::u16string Decode(const char* bytes, size_t count) {
  std::u16string out;
  std::u16string piece;
  size_t start = 0;
  while (start < count) {
    const void* zero = std::memchr(bytes + start, 0, count - start);
    size_t end = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : count;
    Common::Utf8ToUtf16(bytes + start, static_cast<std::ptrdiff_t>(end - start), piece);
    out += piece;
    if (end < count) out.push_back(0);
    // Steps over the zero; without one, `end` equals `count` and the loop ends here.
    start = end + 1;
  }
  return out;
}

std::string Encode(const char16_t* units, size_t count) {
  std::string out;
  std::string piece;
  size_t start = 0;
  while (start < count) {
    size_t end = start;
    while (end < count && units[end] != 0) ++end;
    Common::Utf16ToUtf8(units + start, static_cast<std::ptrdiff_t>(end - start), piece);
    out += piece;
    if (end < count) out.push_back(0);
    start = end + 1;
  }
  return out;
}

}  // namespace

// More than UTF-8 needs, which is four bytes for a whole pair, but FromUnicode measures its
// capacity against this same figure.
size_t ConverterUTF8::MaxBytes(size_t count) const { return 4 * count; }

size_t ConverterUTF8::MaxBytes(const String& text) const {
  return MaxBytes(text.isBogus() ? 0 : static_cast<size_t>(text.length()));
}

size_t ConverterUTF8::ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) {
  if (out == nullptr || capacity == 0 || bytes == nullptr || count == 0) return 0;
  std::u16string decoded = Decode(bytes, count);
  size_t n = std::min(capacity, decoded.size());
  // `n` is at least 1 whenever something was cut off, so n - 1 is a valid index. A decoded D83D
  // DE00 with a capacity of 1 gives 0 units.
  if (n < decoded.size() && IsHighSurrogate(decoded[n - 1]) && IsLowSurrogate(decoded[n])) --n;
  std::memcpy(out, decoded.data(), n * sizeof(char16_t));
  return n;
}

size_t ConverterUTF8::ToUnicode(String& out, const char* bytes, size_t count) {
  if (bytes != nullptr && count > 0) {
    std::u16string decoded = Decode(bytes, count);
    out.append(decoded.data(), static_cast<int32_t>(decoded.size()));
  }
  // Includes what `out` held before the call, so null or empty input returns the existing length.
  return out.isBogus() ? 0 : static_cast<size_t>(out.length());
}

size_t ConverterUTF8::FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) {
  if (units == nullptr || count == 0 || out == nullptr || capacity == 0) return 0;
  size_t n = count;
  if (capacity / count < 4) {
    SAFE_ASSERT(count == 0 || capacity / count >= 4);
    // `n` is below `count` here, so units[n] can be read. Five units into 10 bytes give 2, or 3
    // when the cut would split a pair; a capacity under 4 gives 0.
    n = capacity / 4;
    // A pair takes four bytes for two units, so keeping it whole still fits.
    if (n > 0 && IsHighSurrogate(units[n - 1]) && IsLowSurrogate(units[n])) ++n;
  }
  std::string encoded = Encode(units, n);
  std::memcpy(out, encoded.data(), encoded.size());
  return encoded.size();
}

size_t ConverterUTF8::FromUnicode(char* out, size_t capacity, const String& text) {
  if (text.isBogus()) return 0;
  return FromUnicode(out, capacity, reinterpret_cast<const char16_t*>(text.getBuffer()),
                     static_cast<size_t>(text.length()));
}

}  // namespace Processor
