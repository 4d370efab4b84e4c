/*
 * Turns printf-style catalogue texts into strings and reports problems both to the setup log and
 * to the user. The two public formatters differ in where the format comes from and share one
 * helper, which measures the text and then writes it.
 */
#include "linux_install/kernel_module/report.h"

#include <cstdarg>
#include <cstdio>

#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

std::string FormatArguments(const char* format, va_list args) {
  // The measuring pass uses up its argument list, so it works on a copy and leaves `args` for the
  // second pass.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Covers an empty text and a formatting error, which is negative; both give an empty string.
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

std::string FormatCatalogueText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatArguments(format, args);
  va_end(args);
  return text;
}

std::string FormatConsoleMessage(Common::MessageId id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatArguments(ConsoleMessage(id), args);
  va_end(args);
  return text;
}

void ReportProblem(const std::string& text) {
  // The text goes in as an argument, so a percent sign in a path isn't read as a format.
  SetupLog::Instance().Error("%s", text.c_str());
  Warn("%s", text.c_str());
}
