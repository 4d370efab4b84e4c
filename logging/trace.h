// Tracing: diagnostic events (a text or an error at a level, with a channel
// and an event number) pass a process-wide threshold and reach the trace
// sinks registered. The installer registers none, so tracing has no
// visible effect there.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace Logging {

inline constexpr int32_t kTraceDebug = 1;
inline constexpr int32_t kTraceInformation = 2;
inline constexpr int32_t kTraceWarning = 3;
inline constexpr int32_t kTraceError = 4;
inline constexpr int32_t kTraceCriticalError = 5;
// Above every named level: set at exit so that nothing passes any more.
inline constexpr int32_t kTraceShutdown = 6;

// Events pass when their level is at least the threshold (2 at start).
void SetTraceThreshold(int32_t level);
int32_t GetTraceThreshold();

void TraceText(int32_t level, uint32_t channel, uint32_t event, const std::u16string& text);
// Widens the text byte by byte (each byte one unit) and traces it.
void TraceTextA(int32_t level, uint32_t channel, uint32_t event, const char* text);
void TraceErrorObject(int32_t level, const Common::Error& error);

// A receiver of trace events.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void OnText(void* context, int32_t level, uint32_t channel, uint32_t event,
                      const std::u16string& text) = 0;
  virtual void OnError(void* context, int32_t level, const Common::Error& error) = 0;
  // True: receives every event whatever the threshold.
  virtual bool AcceptsAll() const { return false; }
};

// Callback records: each pointer may be null. Events that pass the
// threshold go to the with-context form when set, else the plain one; an
// error goes to a text callback as (facility, number, error text) when the
// record has no error callback.
struct TraceCallbacks {
  void (*text_with_context)(void* context, int32_t level, uint32_t channel, uint32_t event,
                            const std::u16string& text) = nullptr;
  void (*text)(int32_t level, uint32_t channel, uint32_t event, const std::u16string& text) = nullptr;
  void (*error_with_context)(void* context, int32_t level, const Common::Error& error) = nullptr;
  void (*error)(int32_t level, const Common::Error& error) = nullptr;
};

// Registration is meant for start-up, before other threads trace; the
// registry is read without a lock.
void RegisterTraceSink(TraceSink* sink);
void UnregisterTraceSink(TraceSink* sink);
void RegisterTraceCallbacks(const TraceCallbacks* callbacks);
void UnregisterTraceCallbacks(const TraceCallbacks* callbacks);

}  // namespace Logging
