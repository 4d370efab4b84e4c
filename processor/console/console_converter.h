// The console text converter: the one process-wide converter that turns the
// UTF-16 texts of the setup flow into bytes of the terminal's code page. It
// is chosen once and proved against the letters of the interface language;
// when the locale's code page cannot show them the interface falls back to
// English, and when even that fails console output is UTF-8.
//
// One recursive lock guards the converter and every conversion through it.
// The same module holds two small console utilities: how many characters of
// a multibyte text fit a width, and creating a directory with its parents.
#pragma once

#include <sys/types.h>

#include <memory>

#include "core/common/mutex.h"
#include "processor/convert/converter.h"
#include "processor/string.h"

namespace Processor {

// Makes sure a console converter is installed. True when one already was,
// or when the locale's code page passed the test (in the interface language
// or after the switch to English); false when the UTF-8 fallback was
// installed.
bool InitConsoleConverter();

// True when `converter` converts the current language's alphabet (catalogue
// entry 4124) to at least one byte.
bool TestTextConverter(Converter& converter);

// `text` in console bytes, NUL-terminated. A character the code page lacks
// becomes "?". Never null.
std::unique_ptr<char[]> ConvertToConsole(const String& text);

// The lock of the console converter; hold it around any direct use of
// ConsoleConverter().
Common::Mutex& ConsoleConverterLock();
// The installed converter, or null before InitConsoleConverter.
Converter* ConsoleConverter();
// Installs `converter` in place of the chosen one (tests use a code page of
// their own); the previous one is deleted.
void SetConsoleConverter(std::unique_ptr<Converter> converter);

// Where the console converter's log lines go: the setup log installs its
// writer at start-up; without one the lines are dropped. `level` is the
// setup log's (2 = info).
struct ConsoleConverterLog {
  void (*write)(int level, const char* line) = nullptr;
};
void SetConsoleConverterLog(const ConsoleConverterLog& log);

// The index of the character of `text` (a NUL-terminated multibyte text of
// the locale) after which the text passes `width` terminal columns, or the
// index of its last character when it fits; characters of no width are not
// counted. -1 for an empty text or a negative width.
int CountCharsInWidth(const char* text, int width);

// Creates `path` and the directories above it with `mode`; 0 on success
// (also when it exists already as a directory), 1 on failure, with errno as
// mkdir left it, or ENOTDIR when something other than a directory is in the
// way.
int MakeDirectoryTree(const char* path, mode_t mode);

}  // namespace Processor
