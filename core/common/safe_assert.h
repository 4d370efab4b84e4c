// Safe assertions: a failed internal consistency check reports the
// expression, the source file and the line, reacts as CORVANE_SAFE_ASSERT
// says (log, event, stack trace, debugger break, abort) and then, unless
// told to abort, lets the program go on.
//
// CORVANE_SAFE_ASSERT: unset or empty gives "debug log event stack"; a
// hexadecimal mask ("24", "0x24"); or words separated by spaces out of
// break debug log event msgbox abort stack. Any other word, or 0, turns the
// facility off. CORVANE_SAFE_ASSERT_LOGFILE: "stdout", "stderr" (the
// default) or a file to append to.
#pragma once

#include <cstdint>

namespace Common {

// Reaction bits of the configuration mask; kAssertDisabled turns all off.
inline constexpr uint32_t kAssertBreak = 0x01;
inline constexpr uint32_t kAssertDebug = 0x02;
inline constexpr uint32_t kAssertLog = 0x04;
inline constexpr uint32_t kAssertEvent = 0x08;
inline constexpr uint32_t kAssertMsgBox = 0x10;
inline constexpr uint32_t kAssertAbort = 0x20;
inline constexpr uint32_t kAssertStack = 0x40;
inline constexpr uint32_t kAssertDisabled = 0xFFFFFFFF;
inline constexpr uint32_t kAssertDefaultMask = kAssertDebug | kAssertLog | kAssertEvent | kAssertStack;

// Level, channel and event of the event reaction's calls.
inline constexpr int32_t kAssertEventLevel = 5;
inline constexpr uint32_t kAssertEventChannel = 0;
inline constexpr uint32_t kAssertEventId = 27;

// Receives the assertion message, and the stack trace in a second call; the
// shape of the tracing library's TraceTextA, which it installs here.
using AssertEventCallback = void (*)(int32_t level, uint32_t channel, uint32_t event,
                                     const char* text);

// Reports a failed assertion. True when the program goes on normally; false
// when the facility is off or a debugger trap was taken.
bool SafeAssertFailed(const char* expression, const char* file, int line);

// Reads the configuration; runs once, at the first failed assertion.
void SafeAssertConfigure();

// Installs the event reaction's callback (null: no event is sent).
void SetAssertEventCallback(AssertEventCallback callback);

}  // namespace Common

// Checks `expr`; a false value is reported through SafeAssertFailed.
#define SAFE_ASSERT(expr)                                                 \
  do {                                                                    \
    if (!(expr)) (void)::Common::SafeAssertFailed(#expr, __FILE__, __LINE__); \
  } while (0)
