// The scheduler's settings in the registry (log filter, how fifo waits
// wait, the group name) and the substitution variables that task command
// lines may name between stars. Read once per process.
#pragma once

#include <cstdint>
#include <string>

namespace Scheduler {

void ReadSchedulerSettings();
uint32_t GetLogFlags();
int32_t GetLogLevel();
bool GetUseSelectInsteadOfPoll();
std::string GetUnixGroup();

// Appends the expansion of `source` to `output`: "*Name*" is the variable
// Name (expanded again, up to 255 levels), "**" a literal star. 0, or
// 15003 for an unknown variable, an unterminated star or too deep a chain.
// A null source appends nothing.
uint32_t ExpandSubstitutions(const char16_t* source, std::u16string& output, int depth);

}  // namespace Scheduler
