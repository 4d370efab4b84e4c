/*
 * Converts file names between UTF-16 and the bytes of the locale's code page through one shared
 * ICU converter, opened when first needed and used under one mutex. Bytes that do not decode
 * travel as escape characters. UnicodeToFsName turns these back into bytes itself and hands ICU
 * the runs between them, while FsNameToUnicode gets them from a callback installed in the
 * converter. If no converter can be opened, both directions fall back to ASCII and escapes.
 */
#include "core/file/unix/fs_name.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/common/mutex.h"
#include "core/common/unix/locale_code_set.h"

namespace {

constexpr char16_t kEscapeFirst = 0xF880;
constexpr char16_t kEscapeLast = 0xF8FF;

bool IsEscape(char16_t c) { return c >= kEscapeFirst && c <= kEscapeLast; }

// ICU converters are not safe for concurrent use: every use, creation
// included, runs under this mutex.
Common::Mutex g_converter_mutex;
// Published with release order after both callbacks are set, so the unlocked load in
// UnicodeToFsName sees null or a finished converter. That load is just a null test; the pointer is
// used under the mutex.
std::atomic<UConverter*> g_converter{nullptr};
// Set when ICU could not give us a converter; names are then handled by the
// converter-free rules (ASCII and escapes) and nothing else converts.
bool g_converter_failed = false;

void ToUnicodeEscape(const void*, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                     UConverterCallbackReason reason, UErrorCode* status) {
  // The reset, close and clone reasons carry no undecodable bytes, so nothing may be written for
  // them.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  std::vector<UChar> out;
  out.reserve(length);
  for (int32_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(units[i]);
    // Byte 0xE9 becomes 0xF800 + 0xE9 = U+F8E9. An ASCII byte inside a bad sequence stays itself,
    // since it needs no escape to convert back.
    out.push_back(b >= 0x80 ? static_cast<UChar>(0xF800 + b) : static_cast<UChar>(b));
  }
  ucnv_cbToUWriteUChars(args, out.data(), length, 0, status);
}

void FromUnicodeEscape(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                       UChar32 code_point, UConverterCallbackReason reason, UErrorCode* status) {
  // Returning with the status untouched keeps ICU's error, so a character outside the code page
  // makes ConvertRun return false.
  if (reason != UCNV_UNASSIGNED || code_point < kEscapeFirst || code_point > kEscapeLast) return;
  *status = U_ZERO_ERROR;
  char byte = static_cast<char>(code_point & 0xFF);
  ucnv_cbFromUWriteBytes(args, &byte, 1, 0, status);
}

// Under the mutex.
UConverter* Converter() {
  UConverter* converter = g_converter.load(std::memory_order_acquire);
  if (converter != nullptr || g_converter_failed) return converter;
  UErrorCode status = U_ZERO_ERROR;
  converter = ucnv_open(Common::LocaleCodeSet().c_str(), &status);
  if (U_FAILURE(status) || converter == nullptr) {
    status = U_ZERO_ERROR;
    converter = ucnv_open(nullptr, &status);
  }
  if (U_SUCCESS(status) && converter != nullptr) {
    // ICU's default callbacks write substitution characters, which would lose the original bytes,
    // so a converter that refuses either of these is closed and counts as failed.
    ucnv_setToUCallBack(converter, ToUnicodeEscape, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter, FromUnicodeEscape, nullptr, nullptr, nullptr, &status);
  }
  if (U_FAILURE(status) || converter == nullptr) {
    if (converter != nullptr) ucnv_close(converter);
    g_converter_failed = true;
    return nullptr;
  }
  g_converter.store(converter, std::memory_order_release);
  return converter;
}

// The converter-free form: ASCII and escape characters only.
bool PlainBytes(const char16_t* name, std::string& out) {
  for (const char16_t* p = name; *p != 0; ++p) {
    if (*p >= 0x80 && !IsEscape(*p)) return false;
    out.push_back(static_cast<char>(*p & 0xFF));
  }
  return true;
}

bool ConvertRun(UConverter* converter, const char16_t* run, int32_t length, std::string& out) {
  if (length == 0) return true;
  icu::UnicodeString text(run, length);
  UErrorCode status = U_ZERO_ERROR;
  // This call only measures. Overflow is its normal outcome because the capacity is 0; a result of
  // zero bytes gives the not-terminated warning instead.
  int32_t needed = text.extract(nullptr, 0, converter, status);
  if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) return false;
  std::vector<char> buffer(static_cast<size_t>(needed) + 1, 0);
  status = U_ZERO_ERROR;
  text.extract(buffer.data(), needed + 1, converter, status);
  if (U_FAILURE(status)) return false;
  out.append(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return true;
}

}  // namespace

std::string UnicodeToFsName(const char16_t* name) {
  std::string out;
  if (name == nullptr || *name == 0) return out;
  // Until a converter exists, a plain name needs neither the lock nor ICU. A refused name may have
  // left its leading characters in out, hence the clear.
  if (g_converter.load(std::memory_order_acquire) == nullptr) {
    if (PlainBytes(name, out)) return out;
    out.clear();
  }
  Common::ScopedLock<Common::Mutex> lock(g_converter_mutex);
  UConverter* converter = Converter();
  if (converter == nullptr) {
    if (!PlainBytes(name, out)) out.clear();
    return out;
  }
  const char16_t* run = name;
  for (const char16_t* p = name;; ++p) {
    if (*p == 0 || IsEscape(*p)) {
      // For "a", U+F8E9, "b" the runs are "a" and "b", with byte 0xE9 put between them. Given the
      // whole name, a UTF-8 converter would encode the escape as three bytes.
      if (!ConvertRun(converter, run, static_cast<int32_t>(p - run), out)) return std::string();
      if (*p == 0) break;
      out.push_back(static_cast<char>(*p & 0xFF));
      run = p + 1;
    }
  }
  return out;
}

std::u16string FsNameToUnicode(const char* name) {
  std::u16string out;
  if (name == nullptr || *name == 0) return out;
  Common::ScopedLock<Common::Mutex> lock(g_converter_mutex);
  UConverter* converter = Converter();
  if (converter == nullptr) {
    for (const char* p = name; *p != 0; ++p) {
      unsigned char b = static_cast<unsigned char>(*p);
      out.push_back(b >= 0x80 ? static_cast<char16_t>(0xF800 + b) : static_cast<char16_t>(b));
    }
    return out;
  }
  // In UTF-8 the characters of the escape block have valid encodings of
  // their own (EF A2 80 to EF A3 BF). Decoded as characters they would
  // encode back to single bytes, so such sequences are kept as three
  // escaped bytes instead, and the name converts back unchanged.
  bool utf8 = ucnv_getType(converter) == UCNV_UTF8;
  const char* segment = name;
  const char* p = name;
  for (;;) {
    auto* u = reinterpret_cast<const unsigned char*>(p);
    // The tests stop at the terminating zero, so nothing past it is read. U+F8E9 itself is EF A3
    // A9 on disk and comes out as U+F8EF, U+F8A3, U+F8A9.
    bool escape_sequence = utf8 && u[0] == 0xEF && (u[1] == 0xA2 || u[1] == 0xA3) && u[2] >= 0x80 && u[2] <= 0xBF;
    if (*p != 0 && !escape_sequence) {
      ++p;
      continue;
    }
    if (p > segment) {
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeString text(segment, static_cast<int32_t>(p - segment), converter, status);
      if (U_FAILURE(status)) return std::u16string();
      out.append(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
    }
    if (*p == 0) break;
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char16_t>(0xF800 + u[i]));
    p += 3;
    segment = p;
  }
  return out;
}
