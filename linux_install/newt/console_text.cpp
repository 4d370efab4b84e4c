#include "linux_install/newt/console_text.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/common/mutex.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"
#include "processor/console/console_converter.h"

namespace {

// Returned for empty texts and failed conversions; never stored.
const char kEmptyText[] = "";

struct ConsoleTextCache {
  // Keyed by the address of the UTF-16 text.
  std::unordered_map<const char16_t*, std::unique_ptr<char[]>> texts;
  std::unordered_map<const char16_t*, size_t> lengths;
  // Shortened texts are made afresh on every call (the screen width may
  // differ) and never looked up; they are kept so that every result of
  // ToConsoleText stays valid until exit.
  std::vector<std::unique_ptr<char[]>> shortened;
};

// Made on the first use, from the main thread during start-up, and never
// freed: texts handed out must outlive every caller, exit handlers
// included.
ConsoleTextCache& Cache() {
  static ConsoleTextCache* cache = new ConsoleTextCache;
  return *cache;
}

// `text` in console bytes, in a buffer of the largest size the converter
// can need (zero-filled beyond the result); the byte count through `used`.
std::unique_ptr<char[]> Convert(const Processor::String& text, size_t* used) {
  Processor::Converter* converter = Processor::ConsoleConverter();
  size_t capacity = converter->MaxBytes(text);
  auto bytes = std::make_unique<char[]>(capacity + 1);
  *used = converter->FromUnicode(bytes.get(), capacity, text);
  return bytes;
}

// `text` as the screen shows it, in console bytes (see Convert), and its
// length in UTF-16 units through `units`. The caller holds the converter's
// lock.
std::unique_ptr<char[]> ConvertText(const char16_t* text, size_t* used, size_t* units) {
  Processor::String copy(text);
  // A no-break space reaches the screen as a plain blank; it would
  // otherwise need a byte of its own that many code pages lack.
  copy.findAndReplace(Processor::String(u'\u00a0'), Processor::String(u' '));
  *units = static_cast<size_t>(copy.length());
  return Convert(copy, used);
}

// The whole console form of `text`, converted on its first use.
const char* CachedText(const char16_t* text) {
  ConsoleTextCache& cache = Cache();
  if (!text || text[0] == 0) return kEmptyText;
  Processor::InitConsoleConverter();
  Common::ScopedLock<Common::Mutex> lock(Processor::ConsoleConverterLock());
  auto found = cache.texts.find(text);
  if (found != cache.texts.end()) return found->second.get();

  size_t used = 0;
  size_t units = 0;
  std::unique_ptr<char[]> bytes = ConvertText(text, &used, &units);
  if (used == 0) {
    SetupLog::Instance().Info("String  conversion failed");
    return kEmptyText;
  }
  bytes[used] = 0;
  const char* result = bytes.get();
  cache.texts.emplace(text, std::move(bytes));
  cache.lengths.emplace(text, units);
  return result;
}

// The first characters of `text` that fit `columns` of the console form
// `converted`, the last of them (up to three) turned into dots.
const char* ShortenedText(const char16_t* text, const char* converted, int columns) {
  int count = std::max(Processor::CountCharsInWidth(converted, columns), 0);
  std::u16string units(text);
  units.resize(static_cast<size_t>(count), u'\0');
  for (size_t i = units.size() - std::min<size_t>(units.size(), 3); i < units.size(); ++i)
    units[i] = u'.';
  Common::ScopedLock<Common::Mutex> lock(Processor::ConsoleConverterLock());
  size_t used = 0;
  std::unique_ptr<char[]> bytes = Convert(Processor::String(units), &used);
  const char* result = bytes.get();
  Cache().shortened.push_back(std::move(bytes));
  return result;
}

}  // namespace

const char* ToConsoleText(const char16_t* text, int limit) {
  const char* converted = CachedText(text);
  if (limit == kWholeText || !IsUiActive()) return converted;
  if (limit == kScreenWidth) {
    limit = GetScreenWidth();
  } else if (limit == kScreenWidthLessSix) {
    limit = GetScreenWidth() - 6;
  } else if (limit < 0) {
    return converted;
  }
  if (GetDisplayWidth(converted) <= limit) return converted;
  return ShortenedText(text, converted, limit);
}

std::string ToConsoleString(const std::u16string& text) {
  if (text.empty()) return {};
  Processor::InitConsoleConverter();
  Common::ScopedLock<Common::Mutex> lock(Processor::ConsoleConverterLock());
  size_t used = 0;
  size_t units = 0;
  std::unique_ptr<char[]> bytes = ConvertText(text.c_str(), &used, &units);
  return std::string(bytes.get(), used);
}

size_t TextLength(const char16_t* text) {
  if (!text || text[0] == 0) return 0;
  CachedText(text);
  Common::ScopedLock<Common::Mutex> lock(Processor::ConsoleConverterLock());
  const ConsoleTextCache& cache = Cache();
  auto found = cache.lengths.find(text);
  return found == cache.lengths.end() ? 0 : found->second;
}
