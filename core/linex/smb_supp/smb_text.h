// Text conversions of the share browser: names travel to the tool as UTF-8
// and are kept as UTF-16; paths are handed back byte for byte.
#pragma once

#include <string>

#include "core/common/utf8_codec.h"

namespace LinuxEx {

inline std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  Common::Utf8ToUtf16(text.data(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

inline std::string ToUtf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

// Each byte of `path` as one unit.
inline std::u16string WidenBytes(const std::string& path) {
  std::u16string out;
  out.reserve(path.size());
  for (char c : path) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace LinuxEx
