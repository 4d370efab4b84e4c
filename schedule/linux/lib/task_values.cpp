/*
 * Keeps each value of a task as a file of its own in the directory that GetTaskDir gives for the
 * user and the task. Numbers are turned into decimal text and go through the same raw write as
 * other values; reads take the way back, from bytes to string to number. Writers report a failure,
 * while readers return 0 in any case and show a missing value only as empty output or the default.
 * Nothing is cached, so each call opens the directory again and sees what other processes have
 * written.
 */
#include "schedule/linux/lib/task_values.h"

#include <cstdlib>
#include <memory>

#include "core/file/atomic_file.h"
#include "core/file/file_utils.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "schedule/linux/lib/sched_dirs.h"

namespace Scheduler {
namespace {

std::u16string Wide(const std::string& name) { return FsNameToUnicode(name); }

}  // namespace

// The atomic replacement needs a posix_dir. A directory that could not be had and one of another
// kind both end as 2, since the cast of a null pointer is null as well.
uint32_t WriteTaskValue(const std::string& name, uint32_t uid, uint32_t task_id, const void* bytes,
                        size_t length) {
  std::unique_ptr<rio_dir> dir = GetTaskDir(uid, task_id);
  auto* posix = dynamic_cast<posix_dir*>(dir.get());
  if (posix == nullptr) return 2;
  // Counters, times, GUIDs and host names: nothing secret. The task's
  // directory decides who may reach them.
  Common::Error e = ReplaceFileAtomically(*posix, Wide(name).c_str(), bytes, length, 0644);
  return e.Failed() ? 2 : 0;
}

uint32_t WriteTaskValueUInt(const std::string& name, uint32_t uid, uint32_t task_id, uint32_t value) {
  std::string text = std::to_string(value);
  return WriteTaskValue(name, uid, task_id, text.data(), text.size());
}

uint32_t WriteTaskValueUInt64(const std::string& name, uint32_t uid, uint32_t task_id, uint64_t value) {
  std::string text = std::to_string(value);
  return WriteTaskValue(name, uid, task_id, text.data(), text.size());
}

// The outcome of the removal is dropped, so a caller cannot tell a removed value from one that
// never existed.
uint32_t RemoveTaskValue(const std::string& name, uint32_t uid, uint32_t task_id) {
  std::unique_ptr<rio_dir> dir = GetTaskDir(uid, task_id);
  if (dir) dir->Remove(Wide(name).c_str());
  return 0;
}

uint32_t ReadTaskValue(const std::string& name, uint32_t uid, uint32_t task_id, std::vector<uint8_t>& out) {
  out.clear();
  std::unique_ptr<rio_dir> dir = GetTaskDir(uid, task_id);
  if (!dir) return 0;
  // The file is only ever replaced whole, so no lock is needed to read a
  // consistent value.
  std::unique_ptr<si_file> file(dir->OpenI(Wide(name).c_str(), 1));
  if (!file) return 0;
  uint8_t buffer[4096];
  while (true) {
    // Reset in each round, so a read that fails without setting it ends the loop like the end of
    // the file does. The bytes read until then are kept.
    uint32_t done = 0;
    file->Read(buffer, sizeof buffer, done);
    if (done == 0) break;
    out.insert(out.end(), buffer, buffer + done);
  }
  return 0;
}

uint32_t ReadTaskValueString(const std::string& name, uint32_t uid, uint32_t task_id, std::string& out) {
  std::vector<uint8_t> bytes;
  ReadTaskValue(name, uid, task_id, bytes);
  out.assign(bytes.begin(), bytes.end());
  return 0;
}

uint32_t ReadTaskValueUInt(const std::string& name, uint32_t uid, uint32_t task_id, uint32_t& out,
                           uint32_t default_value) {
  std::string text;
  ReadTaskValueString(name, uid, task_id, text);
  // Only empty text gives the default; text that is no number gives 0. Digits before other
  // characters count, so "12" followed by a newline is 12. Where unsigned long has 64 bits the
  // cast drops the upper half: 4294967297 becomes 1.
  out = text.empty() ? default_value : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return 0;
}

uint32_t ReadTaskValueUInt64(const std::string& name, uint32_t uid, uint32_t task_id, uint64_t& out,
                             uint32_t default_value) {
  std::string text;
  ReadTaskValueString(name, uid, task_id, text);
  // The default has only 32 bits and is widened here.
  out = text.empty() ? default_value : static_cast<uint64_t>(std::strtoull(text.c_str(), nullptr, 10));
  return 0;
}

void DeleteTaskDir(uint32_t uid, uint32_t task_id) {
  std::unique_ptr<rio_dir> dir = GetTaskDir(uid, task_id);
  if (dir) RemoveDirRecursive(dir.get(), false);
}

}  // namespace Scheduler
