// The task record: what a caller hands the scheduler about one task, laid
// out byte for byte as it is exchanged, and the tables that map it to the
// task file's XML document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "enterprise/serialize/struct_xml.h"

namespace Scheduler {

#pragma pack(push, 1)

struct TaskTime {
  uint8_t Second;
  uint8_t Minute;
  uint8_t Hour;
};

struct TaskDate {
  uint8_t Day;
  uint8_t Month;  // 1-12
  uint8_t Year[2];  // full year, little-endian
};

// A time stamp: the local time as GetCurTime gives it.
struct TaskStamp {
  TaskTime Time;
  TaskDate Date;
  uint8_t Pad;
};

struct TaskRun {
  TaskStamp Run;
  uint32_t Reserved3;
  uint32_t Reserved4;
  TaskStamp Exit;
  uint32_t Reserved5;
  uint32_t Reserved6;
  uint32_t ExitCode;
  uint32_t Reserved1;
  uint32_t Reserved2;
};

struct TaskReadOnly {
  TaskRun Last;
  TaskStamp LastChanged;
  uint8_t Reserved7[8];
  TaskStamp LastTried;
  uint8_t Reserved8[8];
  uint32_t LastError;
  TaskRun PreviousSuccessful;
  uint32_t Flags;
  uint8_t State;
  uint8_t LastTryType;
  uint8_t Pad[2];
  TaskStamp Next;
  TaskStamp NextRetry;
  uint32_t LastTryFailFlags;
  uint32_t RunCounter;
  uint32_t ProcessId;
  uint32_t TaskFailedRetriesLeft;
};

// UTF-16 text fields are byte arrays here: the record is packed, so their
// units may not be aligned. TaskText and SetTaskText read and write them.
inline constexpr size_t kTaskTextBytes = 512;
inline constexpr size_t kTaskTextUnits = kTaskTextBytes / 2;

struct task_parameters {
  uint32_t Flags;
  uint8_t Type;
  TaskTime Time;
  TaskDate Begin;
  TaskDate End;
  uint8_t Extra[12];
  uint8_t ExecCmd[kTaskTextBytes];
  uint32_t ExecFlags;
  uint8_t ExecDir[kTaskTextBytes];
  uint32_t Product;
  TaskReadOnly ReadOnly;
  uint8_t Reserved1[1024];
  uint32_t Mutexes;
  uint32_t Clients;
  uint32_t Servers;
  uint32_t FlagsLater;
  uint8_t Guid[kTaskTextBytes];
  uint8_t ExecApp[kTaskTextBytes];
  uint32_t ProductSpecificFlags;
  uint8_t ShowWindow[2];
  uint16_t Delay;
  uint32_t InternalUser;
  uint32_t AutoDeleteDelay;
  uint8_t Reserved2[8];
  uint32_t RunSkipCount;
  uint32_t FlagsEx;
  uint32_t TimeInterval;
  TaskTime EndTime;
  uint8_t ManagerApiFlags;
  uint32_t RepeatInterval;
  uint32_t RepeatLimit;
  uint32_t RepeatCount;
  TaskTime RecurringTimeIntervalStart;
  uint32_t RecurringTimeIntervalDuration;
  uint32_t SkipCount;
  uint32_t FlagsEx2;
  uint8_t DayMaskForTimeIntervalCondition;
  uint8_t SleepIntervalMask;
  TaskTime SleepIntervalStart;
  uint32_t SleepIntervalDuration;
  uint8_t BatteryLevel;
  uint8_t Reserved3[3];
  uint32_t ExecDelay;
};

struct task_api {
  uint32_t Version;
  uint32_t Op;
  uint32_t Misc;
  uint32_t Id;
  task_parameters Task;
};

#pragma pack(pop)

static_assert(sizeof(TaskStamp) == 8);
static_assert(sizeof(TaskRun) == 44);
static_assert(sizeof(TaskReadOnly) == 164);
static_assert(sizeof(task_parameters) == 3372);
static_assert(sizeof(task_api) == 3388);
static_assert(offsetof(task_parameters, ReadOnly) == 1060);
static_assert(offsetof(task_parameters, Mutexes) == 2248);
static_assert(offsetof(task_parameters, FlagsEx) == 3316);
static_assert(offsetof(task_parameters, ExecDelay) == 3368);

// Task states (ReadOnly.State).
inline constexpr uint8_t STATE_IDLE = 0;
inline constexpr uint8_t STATE_WAITING = 1;
inline constexpr uint8_t STATE_RUNNING = 2;
inline constexpr uint8_t STATE_POSTPONED = 3;

// Task flags.
inline constexpr uint32_t TASK_FLAG_ENABLED = 0x1;
inline constexpr uint32_t TASK_FLAG_AUTODELETE = 0x2;
inline constexpr uint32_t TASK_FLAG_ONCE = 0x4;
inline constexpr uint32_t TASK_FLAG_EXECUTED = 0x8;
inline constexpr uint32_t TASK_FLAG_TIME = 0x10;
inline constexpr uint32_t TASK_FLAG_LOGON = 0x20;
inline constexpr uint32_t TASK_FLAG_OR_LATER = 0x80;
inline constexpr uint32_t TASK_FLAG_STARTUP = 0x100;
inline constexpr uint32_t TASK_FLAG_SHUTDOWN = 0x200;
inline constexpr uint32_t TASK_FLAG_REBOOT = 0x4000000;
inline constexpr uint32_t TASK_FLAG_ONCE_DAY_RUN = 0x8000000;

// The names of the set bits from the highest down, joined by blanks.
std::string TaskFlagsToString(uint32_t flags);

// The descriptor tables of the task file and of the process and session
// files.
extern const StructFieldDescriptor kTaskApiTable[];
extern const StructFieldDescriptor kInternalDataTable[];
extern const StructFieldDescriptor kSessionTable[];

struct TaskInternalData {
  uint32_t WrapperPid;
  uint32_t TaskPid;
};
struct TaskSessionData {
  uint32_t RetCode;
};

// A UTF-16 field read up to its first zero unit, never past its end (a
// loaded text that filled the field has no terminator).
std::u16string TaskText(const uint8_t (&field)[kTaskTextBytes]);
// Stores `text` (cut to fit, always terminated).
void SetTaskText(uint8_t (&field)[kTaskTextBytes], const std::u16string& text);

uint16_t StampYear(const TaskDate& date);
void SetStampYear(TaskDate& date, uint16_t year);

}  // namespace Scheduler
