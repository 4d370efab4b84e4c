// The wrapper command: what a line of the scheduler's crontab section runs.
// "schedwrapper -m <mode> -i <task id> [-s <session>]" starts the wrapper
// program for one task, for one reason (the mode).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "schedule/linux/lib/scheduler_time.h"
#include "schedule/linux/lib/task_record.h"

namespace Scheduler {

enum WrapperMode : uint32_t {
  kModeCron = 0,
  kModeRun = 1,
  kModeLogon = 2,
  kModeLogout = 3,
  kModeStartup = 4,
  kModeShutdown = 5,
  kModeUpdate = 6,
  kModeDelay = 7,
  kModeRetry = 8,
  kModeUnloadPlists = 9,
  kModeLoadPlists = 10,
  kModeConvert = 11,
  kModePostpone = 12,
};
inline constexpr uint32_t kModeCount = 13;

const std::string& GetWrapperPath();
// The path with a backslash before every space.
std::string GetEscapedWrapperPath();

// False for a number above 12.
bool IntegerModeToString(uint32_t mode, std::string& word);
std::string IntegerModeToString(uint32_t mode);
// False for a word outside the table (matched exactly).
bool StringModeToInteger(const std::string& word, uint32_t& mode);
// The text after the last "-<letter> " up to the next " -" (or the end,
// newline included); empty when the option is absent.
std::string ObtainParameter(const std::string& command, char letter);

class WrapperCommand {
 public:
  WrapperCommand(uint32_t task_id, uint32_t mode, std::string session);
  WrapperCommand(uint32_t task_id, uint32_t mode);
  // Parses a crontab line.
  explicit WrapperCommand(const std::string& line);

  bool IsValid() const { return Valid; }
  uint32_t GetTaskId() const { return TaskId; }
  uint32_t GetModeNumber() const { return Mode; }
  const std::string& GetSession() const { return Session; }
  // The mode word, empty when invalid.
  std::string GetMode() const;
  // The command as a crontab line carries it.
  std::string GetCommand() const;

  // Start the wrapper at once, waiting for it or not; 0, 15017 for an
  // invalid command, 127 when it failed. `started`, when given, receives
  // the wrapper's pid.
  uint32_t RunInternal(bool wait, uint32_t delay, pid_t* started = nullptr) const;
  uint32_t RunWait(uint32_t delay) const;
  uint32_t RunNoWait(uint32_t delay, pid_t* started = nullptr) const;

  // A one-time line for `time`'s minute, hour, day and month; 0, or 15014
  // for an invalid time.
  uint32_t CreateCronEntry(const SchedulerTime& time, std::string& line) const;
  // The line of a trigger's regular starts: minute and hour from `time`
  // (or "*" for a repetition within the day), then the day, month and
  // weekday fields of the trigger kind. 0, or 87 for an unknown kind.
  uint32_t CreateCronEntry(const SchedulerTime& time, const task_parameters& trigger, std::string& line) const;

 private:
  uint32_t TaskId = 0;
  uint32_t Mode = 0;
  std::string Session;
  bool Valid = false;
};

}  // namespace Scheduler
