// Names of the small per-task values in a task's directory (task_values.h)
// that start decisions and runs read and write.
#pragma once

namespace Scheduler {

// These strings are the keys themselves: a constant may be renamed together with its users, but a
// changed string no longer finds values already stored under the old one.
inline constexpr const char* kValueMaxDelayTime = "MaxDelayForTriggerTime";
inline constexpr const char* kValueMaxDelayInterval = "MaxDelayForTriggerSecondsInterval";
inline constexpr const char* kValueBackupPolicy = "TimeSinceLastBackupPolicyGuid";
inline constexpr const char* kValueBackupInterval = "TimeSinceLastBackupSecondsInterval";
inline constexpr const char* kValuePolicy = "PolicyGuid";
inline constexpr const char* kValueHostName = "HostToBeAvailableName";
inline constexpr const char* kValueHostPort = "HostToBeAvailablePort";
inline constexpr const char* kValueIsPolicy = "IsPolicyFlag";
inline constexpr const char* kValueFinishedInterval = "TaskFinishedSecondsInterval";
inline constexpr const char* kValueFinishedGuid = "TaskFinishedOrPolicyGuid";
inline constexpr const char* kValueFinishedCriteria = "TaskFinishedCriteria";
inline constexpr const char* kValueRetriesMax = "TaskFailedRetriesMax";
// TaskReadOnly in the task record has a field spelled the same, so a search for this string also
// finds that field's row in the XML tables.
inline constexpr const char* kValueRetriesLeft = "TaskFailedRetriesLeft";
inline constexpr const char* kValueRetryInterval = "TaskFailedSecondsInterval";
// Spelled like a field of TaskReadOnly too.
inline constexpr const char* kValueRunCounter = "RunCounter";
inline constexpr const char* kValueExitError = "ExitError";

}  // namespace Scheduler
