// Trace lines of the share browser, for debugging a browse by hand. The
// switch is off and nothing in the system turns it on; even when on, the
// sink discards the lines. Passwords are never part of a trace line.
#pragma once

#include <atomic>

namespace LinuxEx {

// The process-wide trace switch.
extern std::atomic<bool> g_smb_trace_enabled;

// One trace line: "[pid:thread] function: " and the formatted text.
[[gnu::format(printf, 2, 3)]] void SmbTrace(const char* function, const char* format, ...);

}  // namespace LinuxEx
