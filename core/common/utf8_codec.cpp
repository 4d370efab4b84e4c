/*
 * Converts text between UTF-16 and UTF-8, one pass each way, replacing the caller's output string.
 * The encoder joins surrogate pairs into one code point and passes each value to a helper that
 * picks the sequence length. The decoder chooses a branch by the lead byte and checks the
 * continuation bytes before combining their bits. Input that no branch accepts becomes a
 * replacement unit and turns the result false, but decoding goes on.
 */
#include "core/common/utf8_codec.h"

#include <cstdint>

namespace Common {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The size of the value picks the sequence length: 0x20AC is below 0x10000 and gives the bytes E2
// 82 AC.
void PutUtf8(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

}  // namespace

bool Utf16ToUtf8(const char16_t* units, std::ptrdiff_t length, std::string& out) {
  out.clear();
  if (units == nullptr) return true;
  // A negative length becomes the largest size_t, so only the 0 unit ends the loop.
  const size_t n = length < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(length);
  for (size_t i = 0; i < n && units[i] != 0; ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      const uint32_t low = units[++i];
      // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else {
      PutUtf8(out, u);
    }
  }
  return true;
}

bool Utf8ToUtf16(const char* bytes, std::ptrdiff_t length, std::u16string& out) {
  out.clear();
  if (bytes == nullptr) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  const size_t n = length < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(length);
  // With no explicit length the input ends at its 0 byte; a sequence never
  // reads past a byte that is not a continuation byte, so it cannot overrun.
  auto continuations = [&](size_t at, size_t count) {
    for (size_t k = 1; k <= count; ++k) {
      if (at + k >= n || !IsContinuation(in[at + k])) return false;
    }
    return true;
  };
  bool valid = true;
  size_t i = 0;
  while (i < n && in[i] != 0) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && continuations(i, 1)) {
      const char16_t unit = static_cast<char16_t>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
      // C0 AF, for example, combines to 0x2F, which fits in one byte, so it is refused.
      if (unit < 0x80) {
        // An overlong form must not smuggle in a character such as '/' or NUL.
        out.push_back(kReplacement);
        valid = false;
      } else {
        out.push_back(unit);
      }
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && continuations(i, 2)) {
      const uint32_t v = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
      if (v < 0x800) {
        out.push_back(kReplacement);
        valid = false;
      } else {
        out.push_back(static_cast<char16_t>(v));  // encoded surrogates pass as units
      }
      i += 3;
    } else if ((b & 0xF8) == 0xF0 && continuations(i, 3)) {
      const uint32_t v = ((b & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) |
                         ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
      if (v <= 0xFFFF || v > 0x10FFFF) {
        out.push_back(kReplacement);
        valid = false;
      } else {
        // The offset above 0x10000 is split into two 10-bit halves: 0x1F600 leaves 0xF600, giving
        // D83D and DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
      }
      i += 4;
    } else {
      out.push_back(kReplacement);
      valid = false;
      // Skipping just the lead byte lets decoding resume at the next one: E2 41 gives U+FFFD and
      // then 'A'.
      i += 1;
    }
  }
  return valid;
}

}  // namespace Common
