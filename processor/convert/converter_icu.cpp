#include "processor/convert/converter_icu.h"

#include <unicode/ucnv_err.h>

#include <algorithm>
#include <climits>
#include <string>

#include "core/common/unix/locale_code_set.h"
#include "processor/convert/formatting_context.h"

namespace Processor {

namespace {

// ICU refuses buffers whose size does not fit its 32-bit counts; a larger
// capacity is never needed, so it is cut to what ICU accepts.
constexpr size_t kIcuMaxUnits = 0x3fffffff;

}  // namespace

ConverterICU::ConverterICU(const char* code_page) {
  std::string name = code_page != nullptr ? code_page : Common::LocaleCodeSet();
  // ICU opens its own default for an empty name, which is not the page asked for.
  if (name.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* handle = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) {
    if (handle != nullptr) ucnv_close(handle);
    return;
  }
  handle_ = handle;
}

ConverterICU::~ConverterICU() {
  if (handle_ != nullptr) ucnv_close(handle_);
}

size_t ConverterICU::MaxBytes(size_t count) const {
  if (handle_ == nullptr) return 0;
  // Stateful code pages (ISO-2022-JP) spend escape sequences on top of the
  // characters themselves; ICU's bound covers them, count × the largest
  // character does not.
  return UCNV_GET_MAX_BYTES_FOR_STRING(count, static_cast<size_t>(ucnv_getMaxCharSize(handle_)));
}

size_t ConverterICU::MaxBytes(const String& text) const {
  return MaxBytes(text.isBogus() ? 0 : static_cast<size_t>(text.length()));
}

size_t ConverterICU::ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) {
  if (handle_ == nullptr || out == nullptr || capacity == 0 || bytes == nullptr || count == 0) return 0;
  ucnv_resetToUnicode(handle_);
  UErrorCode status = U_ZERO_ERROR;
  UChar* target = out;
  const char* source = bytes;
  ucnv_toUnicode(handle_, &target, out + std::min(capacity, kIcuMaxUnits), &source, bytes + count, nullptr, true,
                 &status);
  if (U_FAILURE(status)) return 0;
  return static_cast<size_t>(target - out);
}

size_t ConverterICU::ToUnicode(String& out, const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0 || count > INT32_MAX) {
    out.remove();
    return 0;
  }
  UErrorCode status = U_ZERO_ERROR;
  // A null handle makes ICU decode with its default converter.
  icu::UnicodeString decoded(bytes, static_cast<int32_t>(count), handle_, status);
  if (U_FAILURE(status) || decoded.isBogus()) {
    out.remove();
    return 0;
  }
  out = decoded;
  return static_cast<size_t>(out.length());
}

size_t ConverterICU::FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) {
  if (handle_ == nullptr || out == nullptr || capacity == 0 || units == nullptr || count == 0) return 0;
  ucnv_resetFromUnicode(handle_);
  UErrorCode status = U_ZERO_ERROR;
  char* target = out;
  const UChar* source = units;
  ucnv_fromUnicode(handle_, &target, out + std::min(capacity, kIcuMaxUnits), &source, units + count, nullptr, true,
                   &status);
  if (U_FAILURE(status)) return 0;
  return static_cast<size_t>(target - out);
}

size_t ConverterICU::FromUnicode(char* out, size_t capacity, const String& text) {
  if (out == nullptr) capacity = 0;
  capacity = std::min(capacity, kIcuMaxUnits);
  UErrorCode status = U_ZERO_ERROR;
  // ICU resets the handle first; a null handle means its default converter.
  int32_t length = text.extract(out, static_cast<int32_t>(capacity), handle_, status);
  if (length <= 0) return 0;
  // ICU leaves the NUL out when the substitution mode stopped it.
  if (static_cast<size_t>(length) < capacity) out[length] = 0;
  return static_cast<size_t>(length);
}

bool ConverterICU::SetSubstitution(int mode) {
  if (handle_ == nullptr) return false;
  UConverterFromUCallback action = nullptr;
  switch (mode) {
    case kSubstituteCharacter: action = UCNV_FROM_U_CALLBACK_SUBSTITUTE; break;
    case kSubstituteSkip: action = UCNV_FROM_U_CALLBACK_SKIP; break;
    case kSubstituteStop: action = UCNV_FROM_U_CALLBACK_STOP; break;
    default: return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(handle_, action, nullptr, nullptr, nullptr, &status);
  return true;
}

bool ConverterICU::SetSubstituteBytes(const char* bytes, int length) {
  if (handle_ == nullptr || bytes == nullptr || length <= 0 || length > 127) return false;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setSubstChars(handle_, bytes, static_cast<int8_t>(length), &status);
  return U_SUCCESS(status);
}

ConverterStd::ConverterStd(int type)
    : ConverterICU(Borrowed{}, type == kConverterCodePage ? GetCodePageConverter() : GetDefaultConverter()) {}

ConverterStd::~ConverterStd() { handle_ = nullptr; }

}  // namespace Processor
