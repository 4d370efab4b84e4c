// The scheduler's diagnostic log: one file per process under the data
// directory's "logs", one line per message, filtered by level and category
// from the scheduler settings. Messages are printf formats; module messages
// start with "%s:%s:" for the module tag and the function.
#pragma once

#include <cstdint>

namespace Scheduler {

// Category bits.
inline constexpr uint32_t kLogFollowUp = 0x40;    // failures of follow-up runs
inline constexpr uint32_t kLogScheduler = 0x400;  // every "%s:%s:" message
inline constexpr uint32_t kLogDirectRun = 0x440;
inline constexpr uint32_t kLogServer = 0x800;

// A message that cannot be formatted is dropped.
void SchedLog(int32_t level, uint32_t flags, uint32_t id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// False when the line was written; true when it was filtered out or the
// file could not be opened.
bool WriteSchedulerLog(int32_t level, uint32_t flags, uint32_t id, const char* text);

}  // namespace Scheduler
