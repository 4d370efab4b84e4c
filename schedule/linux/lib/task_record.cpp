/*
 * Describes the packed task record to the XML code as tables of rows, each with a name, an offset,
 * a size and a kind, and reads and writes the record's text, year and flag fields. The tables
 * nest: task_api points to the parameters, those to the read-only part, and that to runs and
 * stamps, down to times and dates. A table has to be defined before the one that points to it, so
 * they stand from the innermost outwards. The helper functions keep no state.
 */
#include "schedule/linux/lib/task_record.h"

#include <cstring>

namespace Scheduler {
namespace {

// Offset and size come from the struct itself, so a member can move without an edit here; a new
// member needs its own row to appear in the document.
#define FIELD(name, type, member, kind) {name, nullptr, offsetof(type, member), sizeof(type::member), kind}
#define NESTED(name, type, member, table) {name, table, offsetof(type, member), sizeof(type::member), kFieldNested}
// The null name marks the end of a table; the extern ones are declared without a length, so their
// users cannot tell it from the type.
#define END {nullptr, nullptr, 0, 0, 0}

const StructFieldDescriptor kTimeTable[] = {
    FIELD("Second", TaskTime, Second, kFieldByteArray),
    FIELD("Minute", TaskTime, Minute, kFieldByteArray),
    FIELD("Hour", TaskTime, Hour, kFieldByteArray),
    END,
};

// Year is listed as two bytes, low byte first, not as a number: 2024 is E8 07.
const StructFieldDescriptor kDateTable[] = {
    FIELD("Day", TaskDate, Day, kFieldByteArray),
    FIELD("Month", TaskDate, Month, kFieldByteArray),
    FIELD("Year", TaskDate, Year, kFieldByteArray),
    END,
};

const StructFieldDescriptor kStampTable[] = {
    NESTED("Time", TaskStamp, Time, kTimeTable),
    NESTED("Date", TaskStamp, Date, kDateTable),
    FIELD("Pad", TaskStamp, Pad, kFieldByteArray),
    END,
};

// The nine rows cover all 44 bytes of TaskRun.
const StructFieldDescriptor kRunTable[] = {
    NESTED("Run", TaskRun, Run, kStampTable),
    FIELD("Reserved3", TaskRun, Reserved3, kFieldUInt32),
    FIELD("Reserved4", TaskRun, Reserved4, kFieldUInt32),
    NESTED("Exit", TaskRun, Exit, kStampTable),
    FIELD("Reserved5", TaskRun, Reserved5, kFieldUInt32),
    FIELD("Reserved6", TaskRun, Reserved6, kFieldUInt32),
    FIELD("ExitCode", TaskRun, ExitCode, kFieldUInt32),
    FIELD("Reserved1", TaskRun, Reserved1, kFieldUInt32),
    FIELD("Reserved2", TaskRun, Reserved2, kFieldUInt32),
    END,
};

// Reserved1 to Reserved4 at this level are Last's own words again.
#define LAST_WORD(name, member) \
  {name, nullptr, offsetof(TaskReadOnly, Last) + offsetof(TaskRun, member), sizeof(uint32_t), kFieldUInt32}

// Reserved7 and Reserved8 have no row. The LAST_WORD rows repeat words that Last already covers:
// Reserved1 is byte 36 in both places, so the row read later decides its value.
const StructFieldDescriptor kReadOnlyTable[] = {
    NESTED("Last", TaskReadOnly, Last, kRunTable),
    NESTED("LastChanged", TaskReadOnly, LastChanged, kStampTable),
    LAST_WORD("Reserved1", Reserved1),
    LAST_WORD("Reserved2", Reserved2),
    NESTED("LastTried", TaskReadOnly, LastTried, kStampTable),
    LAST_WORD("Reserved3", Reserved3),
    LAST_WORD("Reserved4", Reserved4),
    FIELD("LastTryType", TaskReadOnly, LastTryType, kFieldByteArray),
    FIELD("LastError", TaskReadOnly, LastError, kFieldUInt32),
    NESTED("PreviousSuccessful", TaskReadOnly, PreviousSuccessful, kRunTable),
    FIELD("Flags", TaskReadOnly, Flags, kFieldUInt32),
    FIELD("State", TaskReadOnly, State, kFieldByteArray),
    FIELD("Pad", TaskReadOnly, Pad, kFieldByteArray),
    NESTED("Next", TaskReadOnly, Next, kStampTable),
    NESTED("NextRetry", TaskReadOnly, NextRetry, kStampTable),
    FIELD("LastTryFailFlags", TaskReadOnly, LastTryFailFlags, kFieldUInt32),
    FIELD("RunCounter", TaskReadOnly, RunCounter, kFieldUInt32),
    FIELD("ProcessId", TaskReadOnly, ProcessId, kFieldUInt32),
    FIELD("TaskFailedRetriesLeft", TaskReadOnly, TaskFailedRetriesLeft, kFieldUInt32),
    END,
};

using P = task_parameters;
// Rows need not follow memory order: FlagsEx is second here but lies at offset 3316. Reserved1 to
// Reserved3, RepeatInterval, RepeatLimit and RepeatCount have no row. Delay has two bytes and is
// listed as a byte array; kFieldUInt32 is kept for four-byte members.
const StructFieldDescriptor kParametersTable[] = {
    FIELD("Flags", P, Flags, kFieldUInt32),
    FIELD("FlagsEx", P, FlagsEx, kFieldUInt32),
    FIELD("Type", P, Type, kFieldByteArray),
    NESTED("Time", P, Time, kTimeTable),
    NESTED("Begin", P, Begin, kDateTable),
    NESTED("End", P, End, kDateTable),
    FIELD("Extra", P, Extra, kFieldByteArray),
    FIELD("ExecCmd", P, ExecCmd, kFieldWideCharArray),
    FIELD("ExecFlags", P, ExecFlags, kFieldUInt32),
    FIELD("ExecDir", P, ExecDir, kFieldWideCharArray),
    FIELD("Product", P, Product, kFieldUInt32),
    NESTED("ReadOnly", P, ReadOnly, kReadOnlyTable),
    FIELD("Mutexes", P, Mutexes, kFieldUInt32),
    FIELD("Clients", P, Clients, kFieldUInt32),
    FIELD("Servers", P, Servers, kFieldUInt32),
    FIELD("FlagsLater", P, FlagsLater, kFieldUInt32),
    FIELD("Guid", P, Guid, kFieldWideCharArray),
    FIELD("ExecApp", P, ExecApp, kFieldWideCharArray),
    FIELD("ProductSpecificFlags", P, ProductSpecificFlags, kFieldUInt32),
    FIELD("ShowWindow", P, ShowWindow, kFieldByteArray),
    FIELD("Delay", P, Delay, kFieldByteArray),
    FIELD("InternalUser", P, InternalUser, kFieldUInt32),
    FIELD("AutoDeleteDelay", P, AutoDeleteDelay, kFieldUInt32),
    FIELD("RunSkipCount", P, RunSkipCount, kFieldUInt32),
    FIELD("TimeInterval", P, TimeInterval, kFieldUInt32),
    NESTED("EndTime", P, EndTime, kTimeTable),
    FIELD("ManagerApiFlags", P, ManagerApiFlags, kFieldByteArray),
    NESTED("RecurringTimeIntervalStart", P, RecurringTimeIntervalStart, kTimeTable),
    FIELD("RecurringTimeIntervalDuration", P, RecurringTimeIntervalDuration, kFieldUInt32),
    FIELD("SkipCount", P, SkipCount, kFieldUInt32),
    FIELD("FlagsEx2", P, FlagsEx2, kFieldUInt32),
    FIELD("DayMaskForTimeIntervalCondition", P, DayMaskForTimeIntervalCondition, kFieldByteArray),
    FIELD("SleepIntervalMask", P, SleepIntervalMask, kFieldByteArray),
    NESTED("SleepIntervalStart", P, SleepIntervalStart, kTimeTable),
    FIELD("SleepIntervalDuration", P, SleepIntervalDuration, kFieldUInt32),
    FIELD("BatteryLevel", P, BatteryLevel, kFieldByteArray),
    FIELD("ExecDelay", P, ExecDelay, kFieldUInt32),
    END,
};

// Indexed by bit number, so the order is fixed: REBOOT is entry 26 and TASK_FLAG_REBOOT is 1 <<
// 26. All 32 entries must be filled, since TaskFlagsToString appends whichever one a set bit
// selects.
const char* const kFlagNames[32] = {
    "ENABLED",   "AUTODELETE", "ONCE",           "EXECUTED",      "TIME",         "LOGON",
    "RESERVED1", "OR_LATER",   "STARTUP",        "SHUTDOWN",      "ACCOUNT",      "HIDDEN",
    "RESERVED2", "WAIT_SHUTDOWN", "TEMPORARY",   "TOKEN",         "RESERVED3",    "RESERVED4",
    "RESERVED5", "RESERVED6",  "RESERVED7",      "RESERVED8",     "NO_WAIT_LOGOFF", "RESERVED9",
    "USE_SHOW_WINDOW", "DELAY_OR_LOGON", "REBOOT", "ONCE_DAY_RUN", "DEFAULT_PROFILE", "NO_ROAM_PROFILE",
    "JOIN_EXEC_APP", "LOCAL_SYSTEM",
};

}  // namespace

// Status carries the same word as Op and comes last, so on reading it wins.
const StructFieldDescriptor kTaskApiTable[] = {
    FIELD("Version", task_api, Version, kFieldUInt32),
    FIELD("Id", task_api, Id, kFieldUInt32),
    FIELD("Misc", task_api, Misc, kFieldUInt32),
    FIELD("Op", task_api, Op, kFieldUInt32),
    FIELD("Status", task_api, Op, kFieldUInt32),
    NESTED("Task", task_api, Task, kParametersTable),
    END,
};

// Stands outside the unnamed namespace because the header declares it extern for other modules.
const StructFieldDescriptor kInternalDataTable[] = {
    FIELD("WrapperPid", TaskInternalData, WrapperPid, kFieldUInt32),
    FIELD("TaskPid", TaskInternalData, TaskPid, kFieldUInt32),
    END,
};

const StructFieldDescriptor kSessionTable[] = {
    FIELD("RetCode", TaskSessionData, RetCode, kFieldUInt32),
    END,
};

// 0x15 has bits 4, 2 and 0 set and gives "TIME ONCE ENABLED"; 0 gives an empty string.
std::string TaskFlagsToString(uint32_t flags) {
  std::string out;
  for (int bit = 31; bit >= 0; --bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += kFlagNames[bit];
  }
  return out;
}

std::u16string TaskText(const uint8_t (&field)[kTaskTextBytes]) {
  std::u16string text;
  for (size_t i = 0; i < kTaskTextUnits; ++i) {
    char16_t unit;
    // Copied with memcpy because the field may start at an odd address, where a direct char16_t
    // read is undefined.
    std::memcpy(&unit, field + 2 * i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

void SetTaskText(uint8_t (&field)[kTaskTextBytes], const std::u16string& text) {
  // Clearing the whole field supplies the terminator and leaves no rest of a longer earlier text
  // behind.
  std::memset(field, 0, kTaskTextBytes);
  // One unit is kept back for the terminator: of 300 units, 255 are stored.
  size_t units = text.size() < kTaskTextUnits - 1 ? text.size() : kTaskTextUnits - 1;
  std::memcpy(field, text.data(), units * 2);
}

uint16_t StampYear(const TaskDate& date) { return static_cast<uint16_t>(date.Year[0] | (date.Year[1] << 8)); }

// The reverse of StampYear. Both work byte by byte, so the stored order does not depend on the
// machine's own.
void SetStampYear(TaskDate& date, uint16_t year) {
  date.Year[0] = static_cast<uint8_t>(year & 0xFF);
  date.Year[1] = static_cast<uint8_t>(year >> 8);
}

}  // namespace Scheduler
