// Small value files in a task's directory, one value each (usually decimal
// text without a newline). A write replaces the file atomically, so a
// reader sees the old value or the new one, never a missing or short file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Scheduler {

// 0, or 2 when the file could not be replaced (the old value stays).
uint32_t WriteTaskValue(const std::string& name, uint32_t uid, uint32_t task_id, const void* bytes,
                        size_t length);
uint32_t WriteTaskValueUInt(const std::string& name, uint32_t uid, uint32_t task_id, uint32_t value);
uint32_t WriteTaskValueUInt64(const std::string& name, uint32_t uid, uint32_t task_id, uint64_t value);
// 0; a missing file is no error.
uint32_t RemoveTaskValue(const std::string& name, uint32_t uid, uint32_t task_id);
// 0; a file that cannot be opened reads as empty.
uint32_t ReadTaskValue(const std::string& name, uint32_t uid, uint32_t task_id, std::vector<uint8_t>& out);
uint32_t ReadTaskValueString(const std::string& name, uint32_t uid, uint32_t task_id, std::string& out);
// The default when the file is empty or missing, else strtoul / strtoull.
uint32_t ReadTaskValueUInt(const std::string& name, uint32_t uid, uint32_t task_id, uint32_t& out,
                           uint32_t default_value);
uint32_t ReadTaskValueUInt64(const std::string& name, uint32_t uid, uint32_t task_id, uint64_t& out,
                             uint32_t default_value);
// Removes the task's directory and everything in it.
void DeleteTaskDir(uint32_t uid, uint32_t task_id);

}  // namespace Scheduler
