#include "processor/console/console_converter.h"

#include <algorithm>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/language.h"
#include "processor/convert/converter_icu.h"
#include "processor/convert/formatting_context.h"

namespace Processor {

namespace {

// The catalogue entry with the interface language's alphabet.
constexpr Common::MessageId kAlphabetMessage = 4124;
constexpr int kInfoLevel = 2;

// Both are constant-initialised, so they are usable from any static
// initialiser. Exit destroys them in reverse order: the converter first,
// then its lock.
Common::Mutex g_lock;
std::unique_ptr<Converter> g_converter;

ConsoleConverterLog g_log;

void Log(const char* line) {
  if (g_log.write != nullptr) g_log.write(kInfoLevel, line);
}

// A type 0 converter that stops at the first missing character, so that the
// test sees whether the alphabet converts whole; null when it does not.
std::unique_ptr<Converter> TestedLocaleConverter() {
  std::unique_ptr<Converter> converter = ConverterFactory(kConverterDefault);
  converter->SetSubstitution(kSubstituteStop);
  if (!TestTextConverter(*converter)) return nullptr;
  return converter;
}

// Once the alphabet passed, a character missing from the code page in some
// later text costs that character alone, not the rest of the text.
void Install(std::unique_ptr<Converter> converter) {
  if (auto* icu = dynamic_cast<ConverterICU*>(converter.get()); icu != nullptr) {
    if (icu->SetSubstituteBytes("?", 1)) icu->SetSubstitution(kSubstituteCharacter);
  }
  g_converter = std::move(converter);
}

}  // namespace

Common::Mutex& ConsoleConverterLock() { return g_lock; }

Converter* ConsoleConverter() { return g_converter.get(); }

void SetConsoleConverter(std::unique_ptr<Converter> converter) {
  Common::ScopedLock<Common::Mutex> lock(g_lock);
  g_converter = std::move(converter);
}

void SetConsoleConverterLog(const ConsoleConverterLog& log) {
  Common::ScopedLock<Common::Mutex> lock(g_lock);
  g_log = log;
}

bool TestTextConverter(Converter& converter) {
  const char16_t* alphabet = Common::GetMessageTextW(kAlphabetMessage);
  const size_t count = std::char_traits<char16_t>::length(alphabet);
  const size_t size = converter.MaxBytes(String(alphabet, static_cast<int32_t>(count)));
  auto buffer = std::make_unique<char[]>(size + 1);
  return converter.FromUnicode(buffer.get(), size, alphabet, count) > 0;
}

bool InitConsoleConverter() {
  Common::ScopedLock<Common::Mutex> lock(g_lock);
  if (g_converter != nullptr) return true;
  // The context switches the C library to the user's locale, which the code
  // page below and the width counting depend on.
  EnsureFormattingContext();
  if (std::unique_ptr<Converter> converter = TestedLocaleConverter()) {
    Log("Default text converter created OK.");
    Install(std::move(converter));
    return true;
  }
  Log("Default text converter error. Switching to English.");
  Common::SetLanguage("en");
  if (std::unique_ptr<Converter> converter = TestedLocaleConverter()) {
    Log("English texts are forced. Converter created OK.");
    Install(std::move(converter));
    return true;
  }
  std::unique_ptr<Converter> utf8 = ConverterFactory(kConverterUtf8);
  utf8->SetSubstitution(kSubstituteStop);
  Install(std::move(utf8));
  Log("Use UTF8 text converter.");
  return false;
}

std::unique_ptr<char[]> ConvertToConsole(const String& text) {
  InitConsoleConverter();
  Common::ScopedLock<Common::Mutex> lock(g_lock);
  const size_t size = g_converter->MaxBytes(text);
  auto out = std::make_unique<char[]>(size + 1);
  // The string form reports the length of the whole conversion, which may
  // exceed what was written; the NUL stays inside the buffer.
  const size_t length = std::min(g_converter->FromUnicode(out.get(), size, text), size);
  out[length] = 0;
  return out;
}

}  // namespace Processor
