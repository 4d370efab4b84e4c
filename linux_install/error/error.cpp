/*
 * Builds error descriptions and logs them during construction, before the throw. The printf forms
 * go through Describe, and catalogue texts reach it after conversion. InternalError composes and
 * logs its own text, then stores it with SetDescription, which does not log, so the message
 * appears once.
 */
#include "linux_install/error/error.h"

#include <cstring>
#include <string>

#include "core/common/safe_assert.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/newt/console_text.h"

Error::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Describe(format, args);
  va_end(args);
}

Error::Error(const char16_t* catalogue_text, ...) {
  va_list args;
  va_start(args, catalogue_text);
  DescribeFromCatalogue(catalogue_text, args);
  va_end(args);
}

void Error::DescribeFromCatalogue(const char16_t* text, va_list args) {
  SAFE_ASSERT(description_ == nullptr);
  const char* format = text ? ToConsoleText(text, 0) : nullptr;
  // Returns before Describe, which would log an empty line.
  if (!format || !*format) return;
  Describe(format, args);
}

void Error::Describe(const char* format, va_list args) {
  SAFE_ASSERT(description_ == nullptr);
  // Formatting uses up a va_list, and the message is formatted twice, for the log and for the
  // description.
  va_list for_log;
  va_copy(for_log, args);
  SetupLog::Instance().Print(SetupLog::kError, format, for_log);
  va_end(for_log);
  std::shared_ptr<char[]> text(new char[kDescriptionSize]);
  std::vsnprintf(text.get(), kDescriptionSize, format, args);
  description_ = std::move(text);
}

void Error::SetDescription(const char* text) {
  SAFE_ASSERT(description_ == nullptr);
  std::shared_ptr<char[]> copy(new char[kDescriptionSize]);
  // The text is already formatted; as a format, a percent sign in it would be read as a
  // conversion.
  std::snprintf(copy.get(), kDescriptionSize, "%s", text);
  description_ = std::move(copy);
}

InternalError::InternalError(const char* file, int line, const char* format, ...)
    : file_(file), line_(line) {
  char description[kDescriptionSize];
  int prefix =
      std::snprintf(description, sizeof description, "Internal error at %s:%i: ", file, line);
  // A prefix that fills the buffer leaves no room, and the subtraction below would wrap around.
  if (prefix > 0 && static_cast<size_t>(prefix) < sizeof description) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(description + prefix, sizeof description - prefix, format, args);
    va_end(args);
  }
  SetupLog::Instance().Error("%s", description);
  SetDescription(description);
}

TransactionError::TransactionError(OutputStream output, const char* format, ...)
    : output_(std::move(output)) {
  va_list args;
  va_start(args, format);
  Describe(format, args);
  va_end(args);
}

TransactionError::OutputStream ShareCaptureStream(FILE* stream) {
  // shared_ptr calls a custom deleter for a null stream too, hence the check.
  return TransactionError::OutputStream(stream, [](FILE* f) {
    if (f) SafeFclose(f);
  });
}
