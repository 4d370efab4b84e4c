// Small text helpers shared by every scheduler module: numbers, times for
// the log, narrowing, and the names of per-process log files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "schedule/linux/lib/scheduler_time.h"

namespace Scheduler {

std::string UnsignedToString(uint32_t value);
std::string IntToString(int32_t value);
// "month:day hour:minute Wday=weekday", e.g. "5:6 14:30 Wday=1".
std::string TimeToLogString(const SchedulerTime& time);
// The low byte of each of `count` units.
std::string NarrowCopy(const char16_t* units, size_t count);
// "YYYY.MM.DD-hh.mm.ss.mmm-" in UTC, then "prefix-" when the prefix is not
// empty, a new GUID, `name` when given, and ".log"; none when no GUID can
// be made (no random bytes).
[[nodiscard]] std::optional<std::string> MakeLogFileName(const std::string& prefix, const char* name);
[[nodiscard]] std::optional<std::string> MakeLogFileNameAt(std::chrono::system_clock::time_point when,
                                                           const std::string& prefix, const char* name);

}  // namespace Scheduler
