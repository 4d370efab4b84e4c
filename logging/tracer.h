// The tracer behind the shared logging interface. Tracing is switched off
// in this system: the process's tracer is a DummyTracer, the enabled test
// answers false and the log operations discard what they are given; the
// installer's own log is the only log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace Logging {

struct TraceLocation {
  const char* file;
  const char* function;
  int32_t line;
};

TraceLocation MakeTraceLocation(const char* file, const char* function, int32_t line);

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual bool IsEnabled() const = 0;
  // A finished message.
  virtual void Trace(const TraceLocation* location, int32_t level, const std::u16string& text) = 0;
  // A printf-style message of a named channel.
  virtual void TraceFormat(const TraceLocation* location, const char* channel, int32_t level,
                           const char* format, va_list args) = 0;
};

class DummyTracer final : public Tracer {
 public:
  bool IsEnabled() const override { return false; }
  void Trace(const TraceLocation*, int32_t, const std::u16string&) override {}
  void TraceFormat(const TraceLocation*, const char*, int32_t, const char*, va_list) override {}
};

// The process's tracer: the DummyTracer, unless a test has put its own in
// place with SetTracer (nullptr gives the dummy back). Nothing in the
// system itself replaces it.
Tracer& GetTracer();
void SetTracer(Tracer* tracer);

// Whether the tracer is on (never, with the DummyTracer): callers skip
// preparing trace output when it is off.
bool TraceIsEnabled();
// Whether lines of one category at one level are wanted: the tracer's
// answer, the same for every category and level.
bool TraceIsEnabled(const char* category, int32_t level);
// The log operation for a finished message (location may be null).
void TraceNoop(const TraceLocation* location, int32_t level, const std::u16string& text);
// The log operation behind LogFormat.
void TraceFormatNoop(const TraceLocation* location, const char* channel, int32_t level,
                     const char* format, va_list args);

}  // namespace Logging
