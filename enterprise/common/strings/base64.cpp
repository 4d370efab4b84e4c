/*
 * Turns bytes into Base64 as 16-bit text, and Base64 text of either width back into bytes. Both
 * decoding entry points share one template, which sorts each unit through a 128-entry table into a
 * 6-bit value, white space, padding or invalid, so the table passed in picks the alphabet. Encoder
 * and decoders write through the caller's pointer without checking the room, and on success return
 * the end of what they wrote.
 */
#include "enterprise/common/strings/base64.h"

#include <type_traits>

namespace Common {

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
// The reverse table of a 64-character alphabet: white space is skipped and
// "=" pads; everything else outside the alphabet is invalid.
struct DecodeTable {
  int8_t v[128];
  // The order matters: all entries start as invalid, then the alphabet and the special characters
  // overwrite theirs. For 'a', entry 97 becomes 26.
  constexpr explicit DecodeTable(const char* alphabet) : v() {
    for (int i = 0; i < 128; ++i) v[i] = kBase64Invalid;
    for (int i = 0; i < 64; ++i) At(alphabet[i]) = static_cast<int8_t>(i);
    At('\t') = At('\n') = At('\r') = At(' ') = kBase64Skip;
    At('=') = kBase64Pad;
  }
  constexpr int8_t& At(char c) { return v[static_cast<unsigned char>(c)]; }
};
constexpr DecodeTable kStandard("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr DecodeTable kUrl("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}  // namespace

// An array cannot be initialised from another array, so these macros spell out the 128 elements as
// 16 rows of 8.
#define ROW(t, i) t.v[i], t.v[i + 1], t.v[i + 2], t.v[i + 3], t.v[i + 4], t.v[i + 5], t.v[i + 6], t.v[i + 7]
#define TABLE(t) \
    ROW(t, 0),  ROW(t, 8),  ROW(t, 16), ROW(t, 24), ROW(t, 32),  ROW(t, 40),  ROW(t, 48),  ROW(t, 56), \
    ROW(t, 64), ROW(t, 72), ROW(t, 80), ROW(t, 88), ROW(t, 96), ROW(t, 104), ROW(t, 112), ROW(t, 120)
const int8_t kBase64DecodeTable[128] = {TABLE(kStandard)};
const int8_t kBase64UrlDecodeTable[128] = {TABLE(kUrl)};
#undef TABLE
#undef ROW

// A single byte 0x68 gives v = 0x680000: the top six bits are 26, 'a', the next six are 0, 'A',
// and "==" follows with pad. No terminator is written.
char16_t* Base64EncodeWide(const uint8_t* begin, const uint8_t* end, const char* alphabet, bool pad,
                           char16_t* out) {
  auto put = [&](uint32_t six) { *out++ = static_cast<unsigned char>(alphabet[six & 0x3F]); };
  while (end - begin >= 3) {
    const uint32_t v = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8) | begin[2];
    put(v >> 18);
    put(v >> 12);
    put(v >> 6);
    put(v);
    begin += 3;
  }
  if (end - begin == 1) {
    const uint32_t v = uint32_t{begin[0]} << 16;
    put(v >> 18);
    put(v >> 12);
    if (pad) {
      *out++ = u'=';
      *out++ = u'=';
    }
  } else if (end - begin == 2) {
    const uint32_t v = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8);
    put(v >> 18);
    put(v >> 12);
    put(v >> 6);
    if (pad) *out++ = u'=';
  }
  return out;
}

namespace {

// One decoder for 8-bit and 16-bit text; a unit above 127 is invalid.
template <typename Unit>
uint8_t* Base64Decode(const Unit* begin, const Unit* end, const int8_t* table,
                      bool padding_required, uint8_t* out) {
  uint32_t bits = 0;
  int values = 0;  // values gathered in the current group
  const Unit* p = begin;
  // The unsigned cast turns a negative char into a code above 127, which must be caught before it
  // indexes the 128-entry table.
  auto classify = [&](Unit unit) -> int {
    auto code = static_cast<std::make_unsigned_t<Unit>>(unit);
    return code > 127 ? kBase64Invalid : table[code];
  };
  for (; p != end; ++p) {
    const int c = classify(*p);
    if (c == kBase64Skip) continue;
    if (c == kBase64Invalid) return nullptr;
    if (c == kBase64Pad) {
      // For "aA==" the values 26 and 0 make bits 1664, and 1664 >> 4 is 104, 'h'. Two values carry
      // 12 bits, so the low four are dropped.
      if (values == 2) {
        if (padding_required) {
          ++p;
          while (p != end && classify(*p) == kBase64Skip) ++p;
          if (p == end || classify(*p) != kBase64Pad) return nullptr;
        } else {
          // The second pad unit may still come.
          const Unit* q = p + 1;
          while (q != end && classify(*q) == kBase64Skip) ++q;
          if (q != end && classify(*q) == kBase64Pad) p = q;
        }
        *out++ = static_cast<uint8_t>(bits >> 4);
      } else if (values == 3) {
        *out++ = static_cast<uint8_t>(bits >> 10);
        *out++ = static_cast<uint8_t>(bits >> 2);
      } else {
        // With no value or just one gathered there is no whole byte to finish, so padding here is
        // an error.
        return nullptr;
      }
      // After padding only white space may follow.
      for (++p; p != end; ++p) {
        if (classify(*p) != kBase64Skip) return nullptr;
      }
      return out;
    }
    bits = (bits << 6) | static_cast<uint32_t>(c);
    if (++values == 4) {
      *out++ = static_cast<uint8_t>(bits >> 16);
      *out++ = static_cast<uint8_t>(bits >> 8);
      *out++ = static_cast<uint8_t>(bits);
      bits = 0;
      values = 0;
    }
  }
  if (values == 0) return out;
  // With padding_required, a partial group must have ended in the padding branch above; otherwise
  // it is finished here by the same shifts.
  if (padding_required) return nullptr;
  if (values == 2) {
    *out++ = static_cast<uint8_t>(bits >> 4);
  } else if (values == 3) {
    *out++ = static_cast<uint8_t>(bits >> 10);
    *out++ = static_cast<uint8_t>(bits >> 2);
  } else {
    return nullptr;
  }
  return out;
}

}  // namespace

// On null, out may already hold decoded groups: "aAAA!" writes three bytes before the '!' is
// refused. Empty text returns out itself, not null.
uint8_t* Base64DecodeWide(const char16_t* begin, const char16_t* end, const int8_t* table,
                          bool padding_required, uint8_t* out) {
  return Base64Decode(begin, end, table, padding_required, out);
}

uint8_t* Base64DecodeCore(uint8_t* out, const char* begin, const char* end, const int8_t* table,
                          bool strict) {
  return Base64Decode(begin, end, table, strict, out);
}

}  // namespace Common
