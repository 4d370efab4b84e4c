// The printf-style entry of the shared logging interface; it hands the
// message to the tracer, which in this system discards it.
#pragma once

#include <cstdint>

namespace Logging {

// `format` is required (a null one fails an assertion; the call goes on).
void LogFormat(const char* file, const char* function, int32_t line, int32_t level,
               const char* channel, const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace Logging
