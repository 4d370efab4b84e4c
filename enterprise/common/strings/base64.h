// Base64 (RFC 4648) between bytes and 16-bit text.
#pragma once

#include <cstdint>

namespace Common {

// The standard alphabet, 64 characters.
extern const char kBase64Alphabet[65];

// Decoder classes besides the 6-bit values 0..63.
inline constexpr int8_t kBase64Invalid = -1;
inline constexpr int8_t kBase64Skip = -2;  // TAB, LF, CR, space
inline constexpr int8_t kBase64Pad = -3;   // '='

// Classification of each 7-bit code for the standard alphabet, and for the
// URL-safe one ("-" and "_" in place of "+" and "/").
extern const int8_t kBase64DecodeTable[128];
extern const int8_t kBase64UrlDecodeTable[128];

// Writes 4 units per 3 bytes (2 or 3 units for a final group of 1 or 2
// bytes, then "==" or "=" with `pad`); the caller provides room for 4
// units per started group. Returns the end of the written units.
char16_t* Base64EncodeWide(const uint8_t* begin, const uint8_t* end, const char* alphabet, bool pad,
                           char16_t* out);

// Decodes into `out` (room for 3 bytes per 4 units); the end of the
// written bytes, or null when the text is not valid Base64.
uint8_t* Base64DecodeWide(const char16_t* begin, const char16_t* end, const int8_t* table,
                          bool padding_required, uint8_t* out);

// The same over 8-bit text: decodes [begin, end) into `out`, which has room
// for (length * 3 + 6) / 4 bytes. Not strict, the padding may be left out
// ("aA" and "aA=" and "aA==" all give "h"); strict, it must be complete.
uint8_t* Base64DecodeCore(uint8_t* out, const char* begin, const char* end, const int8_t* table,
                          bool strict);

}  // namespace Common
