// UTF-16 <-> UTF-8 conversions: the lenient codec (re-exported from the core
// library) and the throwing wrappers that accept only valid input.
#pragma once

#include <string>

#include "core/common/error.h"
#include "core/common/utf8_codec.h"

namespace Common {

inline constexpr ErrorCode kUtf16ToUtf8Failed = 0xE60003;
inline constexpr ErrorCode kUtf8ToUtf16Failed = 0xE60004;

// The UTF-8 form of `text` up to its 0 unit; throws Common::Error 0xE60003
// should the conversion ever fail.
std::string ConvertToUtf8(const char16_t* text);
std::string ConvertToUtf8(const std::u16string& text);

// The UTF-16 form of the whole of `text`; throws Common::Error 0xE60004 when
// it is not valid shortest-form UTF-8.
std::u16string ConvertFromUtf8(const std::string& text);

// Decodes a 0-terminated UTF-8 text, keeping the result (with U+FFFD) even
// for bad input; null gives the empty string.
std::u16string MakeU16String(const char* text);

}  // namespace Common
