#include "enterprise/common/strings/base64.h"

namespace Common {

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
struct DecodeTable {
  int8_t v[128];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 128; ++i) v[i] = kBase64Invalid;
    for (int i = 0; i < 26; ++i) {
      v['A' + i] = static_cast<int8_t>(i);
      v['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(52 + i);
    At('+') = 62;
    At('/') = 63;
    At('\t') = At('\n') = At('\r') = At(' ') = kBase64Skip;
    At('=') = kBase64Pad;
  }
  constexpr int8_t& At(char c) { return v[static_cast<unsigned char>(c)]; }
};
constexpr DecodeTable kTable;
}  // namespace

const int8_t kBase64DecodeTable[128] = {
#define ROW(i) kTable.v[i], kTable.v[i + 1], kTable.v[i + 2], kTable.v[i + 3], \
               kTable.v[i + 4], kTable.v[i + 5], kTable.v[i + 6], kTable.v[i + 7]
    ROW(0),  ROW(8),  ROW(16), ROW(24), ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112), ROW(120),
#undef ROW
};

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

uint8_t* Base64DecodeWide(const char16_t* begin, const char16_t* end, const int8_t* table,
                          bool padding_required, uint8_t* out) {
  uint32_t bits = 0;
  int values = 0;  // values gathered in the current group
  const char16_t* p = begin;
  auto classify = [&](char16_t unit) -> int { return unit > 127 ? kBase64Invalid : table[unit]; };
  for (; p != end; ++p) {
    const int c = classify(*p);
    if (c == kBase64Skip) continue;
    if (c == kBase64Invalid) return nullptr;
    if (c == kBase64Pad) {
      if (values == 2) {
        if (padding_required) {
          ++p;
          while (p != end && classify(*p) == kBase64Skip) ++p;
          if (p == end || classify(*p) != kBase64Pad) return nullptr;
        } else {
          // The second pad unit may still come.
          const char16_t* q = p + 1;
          while (q != end && classify(*q) == kBase64Skip) ++q;
          if (q != end && classify(*q) == kBase64Pad) p = q;
        }
        *out++ = static_cast<uint8_t>(bits >> 4);
      } else if (values == 3) {
        *out++ = static_cast<uint8_t>(bits >> 10);
        *out++ = static_cast<uint8_t>(bits >> 2);
      } else {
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

}  // namespace Common
