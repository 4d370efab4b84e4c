// The schedule types: times, calendars, alarms and start conditions.
// Registered in this order before main runs and released in reverse at
// exit; nothing refers to these statics, so the module is linked as an
// object.
#include "enterprise/serialize/type_registry.h"

namespace {

// Each string initialises one element, and the element's construction does the registering, so the
// array is kept for its side effect and not to be read. Elements are built from first to last, so
// moving a line changes the registration order: times, dates and calendars come first, then mostly
// alarms, then the conditions, and Schedule and Capabilities last. The language fixes this order
// only within one source file; against the arrays of other files, such as the time span types, it
// is not defined, so no entry here may count on those being registered already.
const Serialization::TypeRegistration kTypes[] = {
    "ScheduleManagement::TimeOfDay",
    "ScheduleManagement::Date",
    "ScheduleManagement::RepeatDuringDay",
    "ScheduleManagement::DailyCalendar",
    "ScheduleManagement::WeeklyCalendar",
    "ScheduleManagement::MonthlyDate",
    "ScheduleManagement::MonthlyDayOfWeek",
    "ScheduleManagement::MonthlyPeriodicDatePeriodic",
    "ScheduleManagement::MonthlyPeriodicDateMask",
    "ScheduleManagement::MonthlyPeriodicDayOfWeek",
    "ScheduleManagement::MonthlyMaskDatePeriodic",
    "ScheduleManagement::LogonAlarm",
    "ScheduleManagement::LogoffAlarm",
    "ScheduleManagement::TimeDistributionParameters",
    "ScheduleManagement::TimeAlarm",
    "ScheduleManagement::StartupAlarm",
    "ScheduleManagement::ShutdownAlarm",
    "ScheduleManagement::RebootAlarm",
    "ScheduleManagement::PowerOffAlarm",
    "ScheduleManagement::SpaceChangeAlarm",
    "ScheduleManagement::TimeSinceTaskFinishedAlarm",
    "ScheduleManagement::TimeSinceLastPolicyBackupAlarm",
    "ScheduleManagement::OnceAlarm",
    "ScheduleManagement::ApplicationInstallAlarm",
    "ScheduleManagement::EventLogMessageAlarm",
    "ScheduleManagement::CustomAlarm",
    "ScheduleManagement::OnceADayCondition",
    "ScheduleManagement::AllUsersIdleCondition",
    "ScheduleManagement::DestinationAvailableCondition",
    "ScheduleManagement::TimeIntervalCondition",
    "ScheduleManagement::AllLoggedOffCondition",
    "ScheduleManagement::TimeSinceLastPolicyBackupCondition",
    "ScheduleManagement::OnceInLifeCondition",
    "ScheduleManagement::PowerCablePluggedInCondition",
    "ScheduleManagement::NotOnMeteredConnectionCondition",
    "ScheduleManagement::NotOnBannedWiFiCondition",
    "ScheduleManagement::BatteryLevelEnoughCondition",
    "ScheduleManagement::IPRangesMatchedCondition",
    "ScheduleManagement::Schedule",
    "ScheduleManagement::Capabilities",
};

}  // namespace
