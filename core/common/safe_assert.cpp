/*
 * Turns a failed check into the reactions chosen by two environment variables. SafeAssertFailed
 * makes sure the configuration has been read, formats one message and hands it to React, which
 * goes through log, event, stack trace, debugger trap and abort in that order. The configuration
 * is filled in under call_once before React reads it without a lock; the event callback is a
 * separate atomic that can be replaced at any time.
 */
#include "core/common/safe_assert.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/common/diagnostics.h"
#include "core/safe_close/safe_close.h"

namespace Common {

namespace {

constexpr size_t kMessageSize = 540;  // at most 539 characters
constexpr size_t kWordsCopySize = 127;
constexpr int kTraceFrames = 32;
constexpr int kMachineryLines = 2;  // the assertion's own frames

struct AssertConfig {
  uint32_t mask = kAssertDefaultMask;
  FILE* target = nullptr;  // null: standard error
  FILE* owned = nullptr;   // a log file opened for the configuration
};

AssertConfig g_config;
std::once_flag g_config_once;
std::atomic<AssertEventCallback> g_event_callback{nullptr};

FILE* Target() { return g_config.target ? g_config.target : stderr; }

// Registered with atexit once a log file has been opened. The target goes back to null before the
// file is closed, so an assertion that fails later during exit writes to standard error, not to a
// closed stream.
void CloseLogFile() {
  if (g_config.owned != nullptr) {
    FILE* f = g_config.owned;
    g_config.target = nullptr;
    g_config.owned = nullptr;
    SafeFclose(f);
  }
}

// Runs for each "log" word, so "log log" comes here twice; a file opened the first time is kept.
void ReadLogTarget() {
  const char* value = std::getenv("CORVANE_SAFE_ASSERT_LOGFILE");
  if (value == nullptr || std::strcmp(value, "stderr") == 0) {
    g_config.target = nullptr;
    return;
  }
  if (std::strcmp(value, "stdout") == 0) {
    g_config.target = stdout;
    return;
  }
  if (g_config.owned != nullptr) return;  // opened already by an earlier word
  FILE* f = std::fopen(value, "a");
  if (f == nullptr) return;  // standard error stays the target
  // Line-buffered, so a message is on disk before an "abort" reaction ends
  // the process.
  std::setvbuf(f, nullptr, _IOLBF, 0);
  g_config.owned = f;
  g_config.target = f;
  std::atexit(&CloseLogFile);
}

// An empty text is refused, so a bare "0x" does not count as a number.
bool IsHexDigits(const char* text) {
  if (*text == '\0') return false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Returns 0 for an unknown word, which is unambiguous because each listed word has a non-zero bit.
// The match is exact: "Log" is unknown.
uint32_t WordBit(const std::string& word) {
  static const struct {
    const char* word;
    uint32_t bit;
  } kWords[] = {
      {"log", kAssertLog},     {"break", kAssertBreak},   {"abort", kAssertAbort},
      {"debug", kAssertDebug}, {"msgbox", kAssertMsgBox}, {"event", kAssertEvent},
      {"stack", kAssertStack},
  };
  for (const auto& w : kWords) {
    if (word == w.word) return w.bit;
  }
  return 0;
}

void Configure() {
  const char* value = std::getenv("CORVANE_SAFE_ASSERT");
  if (value == nullptr || *value == '\0') return;

  // A hexadecimal mask; with "0x" anywhere in it the first two characters
  // are skipped.
  const char* digits = (std::strstr(value, "0x") || std::strstr(value, "0X")) ? value + 2 : value;
  if (IsHexDigits(digits)) {
    const unsigned long long mask = std::strtoull(digits, nullptr, 16);
    // "0x24" leaves the digits "24", which is kAssertAbort | kAssertLog. Zero and values wider
    // than 32 bits fail this test and go on to the word parser, where digits match no word and
    // turn the facility off.
    if (mask != 0 && mask <= UINT32_MAX) {
      g_config.mask = static_cast<uint32_t>(mask);
      if (g_config.mask != kAssertDisabled && (g_config.mask & kAssertLog)) ReadLogTarget();
      return;
    }
  }

  // Words: an unknown one turns the facility off for good.
  const std::string words(value, strnlen(value, kWordsCopySize));
  g_config.mask = 0;
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    // Steps over the space; two spaces in a row give an empty word, which is skipped.
    start = end + 1;
    if (word.empty()) continue;
    if (g_config.mask == kAssertDisabled) break;
    const uint32_t bit = WordBit(word);
    if (bit == 0) {
      g_config.mask = kAssertDisabled;
      break;
    }
    g_config.mask |= bit;
    if (bit == kAssertLog) ReadLogTarget();
  }
}

struct TraceContext {
  bool log;
  bool event;
  std::string collected;
};

bool TraceLine(int index, const char* line, void* context) {
  auto* trace = static_cast<TraceContext*>(context);
  if (index < kMachineryLines) return true;
  if (trace->log) std::fprintf(Target(), "%s\n", line);
  // Lines are joined with newlines here and sent by React as one event after the walk.
  if (trace->event) {
    if (!trace->collected.empty()) trace->collected += '\n';
    trace->collected += line;
  }
  return true;
}

bool React(const char* message, const char* expression) {
  const uint32_t mask = g_config.mask;
  if (mask == kAssertDisabled) return false;
  // Loaded once, so the null tests and the calls below use the same pointer even when another
  // thread replaces the callback meanwhile.
  const AssertEventCallback event = g_event_callback.load();
  if (message != nullptr) {
    if (mask & kAssertLog) std::fprintf(Target(), "%s\n", message);
    if ((mask & kAssertEvent) && event != nullptr) {
      event(kAssertEventLevel, kAssertEventChannel, kAssertEventId, message);
    }
  }
  if ((mask & kAssertStack) && (mask & (kAssertDebug | kAssertLog | kAssertEvent))) {
    TraceContext trace{(mask & kAssertLog) != 0, (mask & kAssertEvent) != 0 && event != nullptr, {}};
    PrintStackTrace(kTraceFrames, &TraceLine, &trace);
    if (trace.event) {
      event(kAssertEventLevel, kAssertEventChannel, kAssertEventId, trace.collected.c_str());
    }
  }
  // Without a debugger SIGTRAP would by default end the process, hence the check. A trap returns
  // before the abort below, so the abort bit acts only when no trap was taken.
  if ((mask & kAssertBreak) || ((mask & kAssertMsgBox) && expression != nullptr)) {
    if (IsDebuggerAttached()) {
      raise(SIGTRAP);
      return false;
    }
  }
  if (mask & kAssertAbort) std::abort();
  return true;
}

}  // namespace

void SafeAssertConfigure() {
  std::call_once(g_config_once, &Configure);
}

void SetAssertEventCallback(AssertEventCallback callback) {
  g_event_callback.store(callback);
}

bool SafeAssertFailed(const char* expression, const char* file, int line) {
  SafeAssertConfigure();
  char buffer[kMessageSize];
  // A longer message is cut to fit and still ends in a zero byte. A negative result means no
  // message: React then skips the message output but keeps the other reactions.
  const int n = std::snprintf(buffer, sizeof buffer, "Assertion failed: %s, file %s, line %d",
                              expression ? expression : "", file ? file : "", line);
  return React(n < 0 ? nullptr : buffer, expression);
}

}  // namespace Common
