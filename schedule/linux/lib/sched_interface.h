// Who the running scheduler program is: root or not, its name and its
// process id for the log; and the current local time in compact form.
#pragma once

#include <cstdint>
#include <string>

namespace Scheduler {

#pragma pack(push, 1)
struct CompactTime {
  uint8_t Second;
  uint8_t Minute;
  uint8_t Hour;
  uint8_t Day;
  uint8_t Month;
  uint16_t Year;  // little-endian, unaligned
  uint8_t Zero;
};
#pragma pack(pop)
static_assert(sizeof(CompactTime) == 8);

// The scheduler's own programs call this once at start. A process that
// never does (the installer) keeps the uninitialised state, in which
// isRoot answers true and the log shows the program "unknown" with id 0.
void InitSchedulerInterface(const std::string& program_name);

bool isRoot();
std::string SchedulerProgramName();
int32_t SchedulerLogProcessId();

// 0, or 87 for a null pointer.
uint32_t GetCurTime(CompactTime* out);

}  // namespace Scheduler
