/*
 * Forwards the log operations to the process's current tracer, looked up anew on each call.
 * SetTracer takes no ownership, so a tracer must outlive its time in place.
 */
#include "logging/tracer.h"

#include <atomic>

namespace Logging {

namespace {
DummyTracer g_dummy;
std::atomic<Tracer*> g_tracer{nullptr};
}  // namespace

TraceLocation MakeTraceLocation(const char* file, const char* function, int32_t line) {
  return TraceLocation{file, function, line};
}

Tracer& GetTracer() {
  // Acquire pairs with the release in SetTracer: a thread that sees the new pointer also sees the
  // tracer fully built.
  Tracer* tracer = g_tracer.load(std::memory_order_acquire);
  return tracer != nullptr ? *tracer : g_dummy;
}

void SetTracer(Tracer* tracer) { g_tracer.store(tracer, std::memory_order_release); }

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
