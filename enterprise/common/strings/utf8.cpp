/*
 * Converts strings between UTF-16 and UTF-8 through the shared codec; the two Convert directions
 * turn its false result into an exception, while MakeU16String keeps whatever was decoded.
 */
#include "enterprise/common/strings/utf8.h"

#include "enterprise/common/strings/strings_errors.h"

namespace Common {

namespace {
constexpr ErrorModule kModule{0x1CD7BDF5, 0x493610A6, "enterprise/common/strings/utf8"};
}  // namespace

std::string ConvertToUtf8(const char16_t* text) {
  std::string out;
  if (!Utf16ToUtf8(text, -1, out)) {
    throw Error(kModule.Site("ConvertToUtf8", 29), kUtf16ToUtf8Failed,
                StringsMessage(StringsMessageId::kUtf16ToUtf8Failed));
  }
  return out;
}

// Goes through the pointer form, so a zero unit inside the string ends the conversion there.
std::string ConvertToUtf8(const std::u16string& text) { return ConvertToUtf8(text.c_str()); }

std::u16string ConvertFromUtf8(const std::string& text) {
  std::u16string out;
  // The explicit length covers zero bytes within the text too.
  if (!Utf8ToUtf16(text.data(), static_cast<std::ptrdiff_t>(text.size()), out)) {
    throw Error(kModule.Site("ConvertFromUtf8", 40), kUtf8ToUtf16Failed,
                StringsMessage(StringsMessageId::kUtf8ToUtf16Failed));
  }
  return out;
}

std::u16string MakeU16String(const char* text) {
  std::u16string out;
  if (text != nullptr) Utf8ToUtf16(text, -1, out);
  return out;
}

}  // namespace Common
