// UTF-8 and UTF-16 round trips on arbitrary input: every unit sequence
// survives UTF-16 -> UTF-8 -> UTF-16, and decoded UTF-8 re-encodes into
// bytes that decode to the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/utf8_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as UTF-8.
  std::u16string units;
  const bool valid = Common::Utf8ToUtf16(reinterpret_cast<const char*>(data),
                                         static_cast<std::ptrdiff_t>(size), units);
  std::string utf8;
  Common::Utf16ToUtf8(units.data(), static_cast<std::ptrdiff_t>(units.size()), utf8);
  std::u16string again;
  if (!Common::Utf8ToUtf16(utf8.data(), static_cast<std::ptrdiff_t>(utf8.size()), again)) std::abort();
  if (again != units) std::abort();
  if (valid && utf8.size() > size) std::abort();

  // The bytes as UTF-16 units (up to the first 0 unit).
  std::u16string wide(size / 2, u'\0');
  std::memcpy(wide.data(), data, wide.size() * 2);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  Common::Utf16ToUtf8(wide.data(), static_cast<std::ptrdiff_t>(wide.size()), utf8);
  if (!Common::Utf8ToUtf16(utf8.data(), static_cast<std::ptrdiff_t>(utf8.size()), again)) std::abort();
  if (again != wide) std::abort();
  return 0;
}
