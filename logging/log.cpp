/*
 * Packs the call site into a location and hands the format with its arguments to the tracer as a
 * va_list, after reporting a null format as a failed assertion.
 */
#include "logging/log.h"

#include <cstdarg>

#include "core/common/safe_assert.h"
#include "logging/tracer.h"

namespace Logging {

void LogFormat(const char* file, const char* function, int32_t line, int32_t level,
               const char* channel, const char* format, ...) {
  if (format == nullptr) (void)Common::SafeAssertFailed("format", "ext\\include\\logging\\log", 245);
  const TraceLocation location = MakeTraceLocation(file, function, line);
  va_list args;
  va_start(args, format);
  TraceFormatNoop(&location, channel, level, format, args);
  va_end(args);
}

}  // namespace Logging
