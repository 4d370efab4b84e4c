/*
 * Formats printf-style messages and appends those that pass the filter to this process's log file.
 * SchedLog builds the text and hands it to WriteSchedulerLog, which reads the settings, filters,
 * settles the file path once and stamps the line. Path and stamp are cached in one shared state
 * guarded by g_log_mutex. The settings mutex is taken while that mutex is held, so logging with
 * the settings mutex held would reverse the order and could deadlock.
 */
#include "schedule/linux/lib/sched_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/static_mutex.h"
#include "core/file/unix/fs_name.h"
#include "core/safe_close/safe_close.h"
#include "schedule/linux/lib/sched_dirs.h"
#include "schedule/linux/lib/sched_interface.h"
#include "schedule/linux/lib/sched_settings.h"
#include "schedule/linux/lib/sched_text.h"
#include "schedule/linux/lib/scheduler_time.h"

namespace Scheduler {
namespace {

Common::StaticMutex g_log_mutex;

// StampSecond starts at -1, a value SetNow does not leave behind, so the first message builds the
// stamp.
struct LogState {
  bool PathKnown = false;
  std::string Path;
  int64_t StampSecond = -1;
  char Stamp[128] = {};
};

LogState& State() {
  static LogState state;
  return state;
}

class LogLock {
 public:
  LogLock() { g_log_mutex.Lock(); }
  ~LogLock() { g_log_mutex.Unlock(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
};

}  // namespace

void SchedLog(int32_t level, uint32_t flags, uint32_t id, const char* format, ...) {
  std::vector<char> buffer(100);
  while (true) {
    // vsnprintf uses up the argument list, so each pass starts it afresh. A 250-character message
    // returns 250, the buffer grows to 251 and the second pass fits.
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0) return;  // an unformattable message is dropped
    if (static_cast<size_t>(n) < buffer.size()) break;
    buffer.resize(static_cast<size_t>(n) + 1);
  }
  (void)WriteSchedulerLog(level, flags, id, buffer.data());
}

bool WriteSchedulerLog(int32_t level, uint32_t flags, uint32_t id, const char* text) {
  LogLock hold;
  ReadSchedulerSettings();
  // With the default settings 0xffff and 0, a message of category 0x400 passes at level 0 and is
  // dropped at level 1.
  if ((flags & GetLogFlags()) == 0 || GetLogLevel() < level) return true;
  LogState& s = State();
  if (!s.PathKnown) {
    std::unique_ptr<rio_dir> logs = GetLogsDir();
    std::string dir = logs ? DirPath(logs.get()) : std::string();
    if (dir.empty()) return true;
    // No GUID, no name of our own: the line is not written, and the next
    // message tries again.
    std::optional<std::string> name = MakeLogFileName("", nullptr);
    if (!name) return true;
    s.Path = dir + *name;
    s.PathKnown = true;
  }
  SchedulerTime now;
  now.SetNow();
  if (now.Seconds() != s.StampSecond) {
    if (std::strftime(s.Stamp, sizeof s.Stamp, "%FT%T%z", &now.Fields()) == 0) s.Stamp[0] = 0;
    s.StampSecond = now.Seconds();
  }
  // The log may show command lines and paths of other users' tasks: no
  // bits for others.
  int fd = ::open(s.Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  FILE* file = ::fdopen(fd, "a");
  // Once fdopen succeeds the stream owns fd and SafeFclose releases both; after a failure fd has
  // to be closed here.
  if (file == nullptr) {
    SafeClose(fd);
    return true;
  }
  std::fprintf(file, "%s %s(%d)(%d): %s\n", s.Stamp, SchedulerProgramName().c_str(),
               SchedulerLogProcessId(), static_cast<int>(id), text);
  SafeFclose(file);
  return false;
}

}  // namespace Scheduler
