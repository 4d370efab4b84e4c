/*
 * Delivers trace texts and errors synchronously, first to the registered sinks and then to the
 * callback records, each in order of registration. One process-wide threshold gates them, though a
 * sink can opt out through AcceptsAll. The registry is created at the first registration and holds
 * plain pointers it does not own, so a receiver must stay alive until it is unregistered. Until
 * then, trace calls return at the null test.
 */
#include "logging/trace.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/common/safe_assert.h"
#include "enterprise/common/strings/error_code.h"

namespace Logging {

namespace {

int32_t g_threshold = kTraceInformation;

struct TraceRegistry {
  std::vector<TraceSink*> sinks;
  std::vector<const TraceCallbacks*> callbacks;
};

// Null until something registers.
std::unique_ptr<TraceRegistry> g_registry;

// Inclusive: at threshold 2, level 1 is stopped and level 2 passes.
bool Passes(int32_t level) { return level >= g_threshold; }

// The "event" reaction of safe assertions traces the assertion text.
[[maybe_unused]] const bool g_assert_events_traced =
    (Common::SetAssertEventCallback(TraceTextA), true);

void DispatchText(int32_t level, uint32_t channel, uint32_t event, const std::u16string& text) {
  TraceRegistry* registry = g_registry.get();
  if (registry == nullptr) return;
  // Sinks come before the threshold return below, or an accept-all sink would miss low levels. A
  // receiver must not register or unregister from inside its call, since that changes the vector
  // being walked.
  for (TraceSink* sink : registry->sinks) {
    if (sink->AcceptsAll() || Passes(level)) sink->OnText(nullptr, level, channel, event, text);
  }
  if (!Passes(level)) return;
  for (const TraceCallbacks* record : registry->callbacks) {
    if (record->text_with_context)
      record->text_with_context(nullptr, level, channel, event, text);
    else if (record->text)
      record->text(level, channel, event, text);
  }
}

}  // namespace

void SetTraceThreshold(int32_t level) { g_threshold = level; }

int32_t GetTraceThreshold() { return g_threshold; }

void TraceText(int32_t level, uint32_t channel, uint32_t event, const std::u16string& text) {
  DispatchText(level, channel, event, text);
}

void TraceTextA(int32_t level, uint32_t channel, uint32_t event, const char* text) {
  if (g_registry == nullptr) return;
  std::u16string wide;
  // A null text is still sent, as an empty one. The cast keeps byte 0xE9 as 0x00E9; a signed char
  // would widen to 0xFFE9.
  if (text)
    for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  DispatchText(level, channel, event, wide);
}

void TraceErrorObject(int32_t level, const Common::Error& error) {
  TraceRegistry* registry = g_registry.get();
  if (registry == nullptr) return;
  for (TraceSink* sink : registry->sinks) {
    if (sink->AcceptsAll() || Passes(level)) sink->OnError(nullptr, level, error);
  }
  if (!Passes(level)) return;
  for (const TraceCallbacks* record : registry->callbacks) {
    if (record->error_with_context) {
      record->error_with_context(nullptr, level, error);
    } else if (record->error) {
      record->error(level, error);
    } else if (record->text_with_context || record->text) {
      // Only a record without an error callback gets here, so the error text is built just for
      // those that need it.
      const uint32_t channel = Common::ErrorFacility(error.Code());
      const uint32_t event = Common::ErrorNumber(error.Code());
      const std::u16string text = error.GetText();
      if (record->text_with_context)
        record->text_with_context(nullptr, level, channel, event, text);
      else
        record->text(level, channel, event, text);
    }
  }
}

void RegisterTraceSink(TraceSink* sink) {
  if (!g_registry) g_registry = std::make_unique<TraceRegistry>();
  g_registry->sinks.push_back(sink);
}

void UnregisterTraceSink(TraceSink* sink) {
  if (!g_registry) return;
  auto& v = g_registry->sinks;
  // Removes every entry equal to the pointer: a sink registered twice gets each event twice, and
  // one call here ends both. An unknown pointer changes nothing.
  v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}

void RegisterTraceCallbacks(const TraceCallbacks* callbacks) {
  if (!g_registry) g_registry = std::make_unique<TraceRegistry>();
  g_registry->callbacks.push_back(callbacks);
}

void UnregisterTraceCallbacks(const TraceCallbacks* callbacks) {
  if (!g_registry) return;
  auto& v = g_registry->callbacks;
  v.erase(std::remove(v.begin(), v.end(), callbacks), v.end());
}

}  // namespace Logging
