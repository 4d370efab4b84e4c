#include "logging/tracer.h"

namespace Logging {

namespace {
DummyTracer g_tracer;
}  // namespace

TraceLocation MakeTraceLocation(const char* file, const char* function, int32_t line) {
  return TraceLocation{file, function, line};
}

Tracer& GetTracer() { return g_tracer; }

bool TraceIsEnabled() { return GetTracer().IsEnabled(); }

bool TraceIsEnabled(const char*, int32_t) { return GetTracer().IsEnabled(); }

void TraceNoop(const TraceLocation* location, int32_t level, const std::u16string& text) {
  GetTracer().Trace(location, level, text);
}

void TraceFormatNoop(const TraceLocation* location, const char* channel, int32_t level,
                     const char* format, va_list args) {
  GetTracer().TraceFormat(location, channel, level, format, args);
}

}  // namespace Logging
