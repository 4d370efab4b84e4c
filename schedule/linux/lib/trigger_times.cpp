/*
 * Works out when a task is next due and whether a given day is one of its run days.
 * NextTriggerTime checks the task's flags, picks a starting point from the caller's time, Begin
 * and the last start, tries that day at the task's clock time and otherwise lets NextByType search
 * by task type. Settings come from the raw bytes of Extra, where a set mask bit excludes a day,
 * week or month. IsTriggerDay and the search functions read the same layout and must change
 * together. A cleared, invalid SchedulerTime means that no time was found.
 */
#include "schedule/linux/lib/trigger_times.h"

#include <cstring>

namespace Scheduler {
namespace {

constexpr uint32_t kFlagsExUtc = 0x40;
constexpr int64_t kDay = 86400;
// A monthly search gives up this many days after its start.
constexpr int64_t kMonthlySearchDays = 2928;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool IsUtcTask(const task_parameters& t) { return (t.FlagsEx & kFlagsExUtc) != 0; }

// Times have to be in the task's zone before their calendar fields are compared or stepped. v is a
// copy, so the caller's time stays as it was.
SchedulerTime AsTaskZone(const task_parameters& t, SchedulerTime v) {
  if (IsUtcTask(t) && !v.IsUtc()) v.ToUtc();
  return v;
}

SchedulerTime DateAt(const task_parameters& t, const TaskDate& date, uint8_t h, uint8_t m, uint8_t s) {
  SchedulerTime v;
  const uint8_t time[3] = {s, m, h};
  const uint8_t d[4] = {date.Day, date.Month, date.Year[0], date.Year[1]};
  v.Set(time, true, d);
  return AsTaskZone(t, v);
}

// Begin starts at midnight and End lasts until 23:59:59, so both dates themselves still count as
// possible run days.
SchedulerTime Begin(const task_parameters& t) { return DateAt(t, t.Begin, 0, 0, 0); }
SchedulerTime End(const task_parameters& t) { return DateAt(t, t.End, 23, 59, 59); }

int LastDayOfMonth(const SchedulerTime& v) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = v.Fields().tm_mon;
  int year = v.Fields().tm_year + 1900;
  if (month == 1 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month];
}

// Day numbers and week numbers count from the epoch, by the day's start.
int64_t DayNumber(const SchedulerTime& v) {
  SchedulerTime midnight = DayAt(v, TaskTime{0, 0, 0});
  return midnight.Seconds() / kDay;
}

int64_t WeekNumber(const SchedulerTime& v) {
  SchedulerTime midnight = DayAt(v, TaskTime{0, 0, 0});
  // Stepping back tm_wday days reaches Sunday, so weeks run from Sunday to Saturday. In UTC,
  // Monday 6 May 2024 is day 19849; its Sunday, 19848, divided by 7 gives 2835, and Sunday 12 May
  // gives 2836.
  return (midnight.Seconds() - v.Fields().tm_wday * kDay) / (7 * kDay);
}

int64_t MonthsBetween(const SchedulerTime& a, const SchedulerTime& b) {
  return 12 * int64_t(b.Fields().tm_year - a.Fields().tm_year) + (b.Fields().tm_mon - a.Fields().tm_mon);
}

bool MonthExcluded(uint16_t months, const SchedulerTime& v) { return (months >> v.Fields().tm_mon) & 1; }

bool DayAllowed(uint32_t days, int day, int last) {
  // Bit 0 stands for the 1st. A clear bit 31 also allows the month's last day: 0x7FFFFFFF excludes
  // each day by its own bit, so only the last one passes, such as 30 April or 31 May.
  if (((days >> (day - 1)) & 1) == 0) return true;
  return day == last && ((days >> 31) & 1) == 0;
}

bool WeekOfMonthAllowed(uint8_t weeks, int day, int last) {
  // The low four bits stand for seven-day blocks from the month's start, the high four for blocks
  // from its end, and one clear bit is enough. In a 31-day month the 29th has from_start 4, which
  // no low bit covers, and from_end 0, which bit 4 decides.
  int from_start = (day - 1) / 7;
  int from_end = (last - day) / 7;
  return (from_start < 4 && ((weeks >> from_start) & 1) == 0) || (from_end < 4 && ((weeks >> (4 + from_end)) & 1) == 0);
}

bool WeekdayExcluded(uint8_t wdays, const SchedulerTime& v) { return (wdays >> v.Fields().tm_wday) & 1; }

// Months since Begin (0 when Begin is invalid) a multiple of n.
bool IsStepMonth(const task_parameters& t, const SchedulerTime& v, uint32_t n) {
  if (n <= 1) return true;
  SchedulerTime begin = Begin(t);
  int64_t months = begin.IsValid() ? MonthsBetween(begin, v) : 0;
  return months % n == 0;
}

void ToFirstOfNextMonth(SchedulerTime& v) { v.AddDays(LastDayOfMonth(v) - v.Fields().tm_mday + 1); }

// To the first day of the next month that is not excluded and is a step
// month; false when the search runs past its limit.
bool ToNextAllowedMonth(const task_parameters& t, SchedulerTime& v, uint16_t months, uint32_t n) {
  // Gives up after 120 months, so a mask or step that matches no month in that span ends with v
  // cleared.
  for (int i = 0; i < 12 * 10 && v.IsValid(); ++i) {
    ToFirstOfNextMonth(v);
    if (!MonthExcluded(months, v) && IsStepMonth(t, v, n)) return true;
  }
  v.Clear();
  return false;
}

// The start of a monthly search: an excluded month moves to the next
// allowed one, the last day of a month too, otherwise tomorrow when asked.
void MonthlyStart(const task_parameters& t, SchedulerTime& v, uint16_t months, uint32_t n, bool tomorrow) {
  // On the last day of a month tomorrow falls in the next one, which may be excluded, so the month
  // search takes over. If tomorrow is not asked for and the month is allowed, v stays put and its
  // own day can still match.
  if (MonthExcluded(months, v) || !IsStepMonth(t, v, n) || v.Fields().tm_mday == LastDayOfMonth(v)) {
    if (tomorrow || MonthExcluded(months, v) || !IsStepMonth(t, v, n)) ToNextAllowedMonth(t, v, months, n);
  } else if (tomorrow) {
    v.AddDays(1);
  }
}

void NextMonthlyDate(const task_parameters& t, SchedulerTime& v, uint16_t months, uint32_t days, uint32_t n,
                     bool tomorrow) {
  if (days == 0xFFFFFFFF || (months & 0xFFF) == 0xFFF) {
    v.Clear();
    return;
  }
  // 2928 days are eight years of 366 days, enough to reach the next 29 February even across 2100,
  // which has none.
  const int64_t limit = v.Seconds() + kMonthlySearchDays * kDay;
  MonthlyStart(t, v, months, n, tomorrow);
  while (v.IsValid() && v.Seconds() <= limit) {
    int last = LastDayOfMonth(v);
    int day = v.Fields().tm_mday;
    for (int d = day; d <= last; ++d) {
      if (DayAllowed(days, d, last)) {
        v.AddDays(d - day);
        return;
      }
    }
    ToNextAllowedMonth(t, v, months, n);
  }
  v.Clear();
}

void NextMonthlyWeekday(const task_parameters& t, SchedulerTime& v, uint16_t months, uint8_t weeks, uint8_t wdays,
                        uint32_t n, bool tomorrow) {
  if ((wdays & 0x7F) == 0x7F || (months & 0xFFF) == 0xFFF || weeks == 0xFF) {
    v.Clear();
    return;
  }
  const int64_t limit = v.Seconds() + kMonthlySearchDays * kDay;
  MonthlyStart(t, v, months, n, tomorrow);
  while (v.IsValid() && v.Seconds() <= limit) {
    int last = LastDayOfMonth(v);
    int day = v.Fields().tm_mday;
    if (WeekOfMonthAllowed(weeks, day, last) && !WeekdayExcluded(wdays, v)) return;
    // The loop does not test the month itself, so a month end must be crossed by
    // ToNextAllowedMonth; a plain AddDays could land in an excluded month.
    if (day == last)
      ToNextAllowedMonth(t, v, months, n);
    else
      v.AddDays(1);
  }
  v.Clear();
}

// Variant 4: days of the month that are multiples of D, in step months.
void NextDayStep(const task_parameters& t, SchedulerTime& v, uint32_t n, uint32_t step) {
  // A stored 0xFFFFFFFF wraps to step 0 in NextMonthlyVariant, and the remainder below would then
  // divide by zero. Above 31, no day of a month is a multiple.
  if (step == 0 || step > 31) {
    v.Clear();
    return;
  }
  int month_before = v.Fields().tm_mon;
  v.AddDays(1);
  if (!IsStepMonth(t, v, n) && !ToNextAllowedMonth(t, v, 0, n)) return;
  bool changed = v.Fields().tm_mon != month_before;
  int day = v.Fields().tm_mday;
  if (day % step == 0) return;
  // With step 10, the 12th leads to the 20th; the 31st leads to 40, past the month's end, so the
  // loop below goes to the 10th of a later step month.
  uint32_t target = changed ? step : (day / step + 1) * step;
  if (static_cast<int>(target) <= LastDayOfMonth(v)) {
    v.AddDays(target - day);
    return;
  }
  for (int i = 0; i < 12 * 10 && v.IsValid(); ++i) {
    if (!ToNextAllowedMonth(t, v, 0, n)) return;
    if (LastDayOfMonth(v) >= static_cast<int>(step)) {
      v.AddDays(step - 1);
      return;
    }
  }
  v.Clear();
}

// A later day in a step month, for the variants that then search within
// the month.
void ToLaterStepDay(const task_parameters& t, SchedulerTime& v, uint32_t n) {
  // Moves on first, so the current day is not found again; the callers then search with tomorrow
  // false, or a day would be skipped.
  v.AddDays(1);
  if (!IsStepMonth(t, v, n)) ToNextAllowedMonth(t, v, 0, n);
}

// Bytes 0 and 1 of Extra hold a month mask when bit 0 of the variant byte is set, otherwise the
// month step less one. Bytes 4 to 7 hold the day step less one or a day mask, or byte 4 holds a
// weekday mask that goes with the week mask in byte 8. Bit 0 is tested first and wins over bits 1
// and 2.
void NextMonthlyVariant(const task_parameters& t, SchedulerTime& v) {
  const uint8_t* x = t.Extra;
  const uint8_t variant = x[9];
  const uint32_t n = uint32_t(U16(x)) + 1;
  const uint32_t step = U32(x + 4) + 1;
  if (variant & 1) {
    const uint16_t months = U16(x);
    if ((months & 0xFFF) == 0xFFF || step > 31) {
      v.Clear();
      return;
    }
    // Month by month from the candidate's; in a later month the step
    // search starts on the day before its first, so the first can match.
    SchedulerTime month = v;
    for (int i = 0; i <= 9 * 12 + 1 && month.IsValid(); ++i) {
      if (!MonthExcluded(months, month)) {
        SchedulerTime copy = month;
        if (i > 0) copy.AddDays(-1);
        NextDayStep(t, copy, 1, step);
        // NextDayStep runs on into a later month, perhaps an excluded one, when this month has no
        // match left. Such a result is dropped and that month gets its own turn: step 10 from 30
        // May gives 10 June, rejected for May and found again for June.
        if (copy.IsValid() && copy.Fields().tm_mon == month.Fields().tm_mon &&
            copy.Fields().tm_year == month.Fields().tm_year) {
          v = copy;
          return;
        }
      }
      ToFirstOfNextMonth(month);
    }
    v.Clear();
    return;
  }
  if ((variant & 6) == 6) {
    if (x[8] == 0xFF || (x[4] & 0x7F) == 0x7F) {
      v.Clear();
      return;
    }
    ToLaterStepDay(t, v, n);
    if (v.IsValid()) NextMonthlyWeekday(t, v, 0, x[8], x[4], n, false);
    return;
  }
  if (variant & 2) {
    if (U32(x + 4) == 0xFFFFFFFF) {
      v.Clear();
      return;
    }
    ToLaterStepDay(t, v, n);
    if (v.IsValid()) NextMonthlyDate(t, v, 0, U32(x + 4), n, false);
    return;
  }
  NextDayStep(t, v, n, step);
}

SchedulerTime NextRepetition(const task_parameters& t, const SchedulerTime& from) {
  SchedulerTime none(from.IsUtc());
  if (t.Flags & (TASK_FLAG_LOGON | TASK_FLAG_STARTUP | TASK_FLAG_SHUTDOWN | TASK_FLAG_REBOOT)) return none;
  SchedulerTime r = DayAt(from, t.Time);
  if (from.IsEarlier(r)) return r;
  if (t.TimeInterval == 0) return none;
  int64_t elapsed = from.Seconds() - r.Seconds();
  // The division counts the whole intervals passed, and + 1 makes the result later than from:
  // start 08:00, interval 3600 and from 10:30 give 9000 / 3600 + 1 = 3, so 11:00.
  r.AddSeconds(int64_t(t.TimeInterval) * (elapsed / t.TimeInterval + 1));
  SchedulerTime end = DayAt(from, t.EndTime);
  // A repetition exactly at EndTime still counts. Past it the answer is tomorrow's first time,
  // which NextByType discards because tomorrow need not be a run day.
  if (!end.IsEarlier(r)) return r;
  SchedulerTime next = from;
  next.AddDays(1);
  return DayAt(next, t.Time);
}

void NextDaily(const task_parameters& t, SchedulerTime& candidate, const SchedulerTime& from) {
  const uint32_t n = uint32_t(U16(t.Extra)) + 1;
  SchedulerTime at = DayAt(candidate, t.Time);
  SchedulerTime success;
  LastSuccessTime(t, success);
  success = AsTaskZone(t, success);
  // A time still ahead on the candidate's day is taken when it lies a multiple of n days after the
  // last success; the search below counts from Begin instead, or from the epoch without one.
  if (from.IsEarlier(at) && success.IsValid() && success.IsEarlier(at) &&
      (DayNumber(at) - DayNumber(success)) % n == 0) {
    candidate = at;
    return;
  }
  SchedulerTime begin = Begin(t);
  int64_t base = begin.IsValid() ? DayNumber(begin) : 0;
  SchedulerTime v = AsTaskZone(t, from);
  for (uint32_t i = 0; i <= n && v.IsValid(); ++i) {
    v.AddDays(1);
    if ((DayNumber(v) - base) % n == 0) break;
  }
  candidate = v.IsValid() ? DayAt(v, t.Time) : v;
}

void NextWeekly(const task_parameters& t, SchedulerTime& candidate) {
  const uint32_t n = uint32_t(U16(t.Extra)) + 1;
  const uint8_t wdays = t.Extra[2];
  if ((wdays & 0x7F) == 0x7F) {
    candidate.Clear();
    return;
  }
  SchedulerTime begin = Begin(t);
  int64_t base = begin.IsValid() ? WeekNumber(begin) : 0;
  for (uint32_t i = 0; i < 7 * n + 7 && candidate.IsValid(); ++i) {
    candidate.AddDays(1);
    if (!WeekdayExcluded(wdays, candidate) && (WeekNumber(candidate) - base) % n == 0) return;
  }
  candidate.Clear();
}

}  // namespace

SchedulerTime StampTime(const TaskStamp& stamp) {
  SchedulerTime v;
  const uint8_t time[3] = {stamp.Time.Second, stamp.Time.Minute, stamp.Time.Hour};
  const uint8_t date[4] = {stamp.Date.Day, stamp.Date.Month, stamp.Date.Year[0], stamp.Date.Year[1]};
  v.Set(time, true, date);
  return v;
}

SchedulerTime DayAt(const SchedulerTime& day, const TaskTime& time) {
  if (!day.IsValid()) return day;
  SchedulerTime v = day;
  struct tm& f = v.MutableFields();
  f.tm_sec = time.Second;
  f.tm_min = time.Minute;
  f.tm_hour = time.Hour;
  // Recomputes the seconds from the edited fields; differences taken from Seconds() would
  // otherwise still use the old clock time.
  v.UpdateSeconds();
  return v;
}

void LastTriedTime(const task_parameters& t, SchedulerTime& out) { out = StampTime(t.ReadOnly.LastTried); }

void LastStartTime(const task_parameters& t, SchedulerTime& out) {
  SchedulerTime changed = StampTime(t.ReadOnly.LastChanged);
  SchedulerTime tried = StampTime(t.ReadOnly.LastTried);
  if (!changed.IsValid()) {
    out = tried;
  } else if (!tried.IsValid()) {
    out = changed;
  } else {
    out = tried.IsLater(changed) ? tried : changed;
  }
}

void LastSuccessTime(const task_parameters& t, SchedulerTime& out) {
  out = StampTime(t.ReadOnly.PreviousSuccessful.Run);
  const TaskRun& last = t.ReadOnly.Last;
  SchedulerTime run = StampTime(last.Run);
  // An exit date outside these ranges marks a run that has not ended, so its exit code does not
  // count as a success.
  bool ended = last.Exit.Date.Day >= 1 && last.Exit.Date.Day <= 31 && last.Exit.Date.Month >= 1 &&
               last.Exit.Date.Month <= 12;
  if (run.IsValid() && t.ReadOnly.LastError == 0 && ended && last.ExitCode == 0 &&
      (!out.IsValid() || run.IsLater(out)))
    out = run;
}

bool IsTriggerDay(const task_parameters& t, const SchedulerTime& time) {
  SchedulerTime v = AsTaskZone(t, time);
  SchedulerTime end = End(t);
  SchedulerTime begin = Begin(t);
  if (end.IsValid() && end.IsEarlier(v)) return false;
  if (begin.IsValid() && v.IsEarlier(begin)) return false;
  const uint8_t* x = t.Extra;
  const int day = v.Fields().tm_mday;
  const int last = LastDayOfMonth(v);
  // The offsets differ by type: type 2 has days at 0 and months at 4, type 3 has weekdays at 0,
  // weeks at 1 and months at 2. NextByType hands the same bytes to the searches.
  switch (t.Type) {
    case 0: {
      const uint32_t n = uint32_t(U16(x)) + 1;
      int64_t base = begin.IsValid() ? DayNumber(begin) : 0;
      return (DayNumber(v) - base) % n == 0;
    }
    case 1: {
      const uint32_t n = uint32_t(U16(x)) + 1;
      int64_t base = begin.IsValid() ? WeekNumber(begin) : 0;
      return !WeekdayExcluded(x[2], v) && (WeekNumber(v) - base) % n == 0;
    }
    case 2:
      return DayAllowed(U32(x), day, last) && !MonthExcluded(U16(x + 4), v);
    case 3:
      return !WeekdayExcluded(x[0], v) && WeekOfMonthAllowed(x[1], day, last) && !MonthExcluded(U16(x + 2), v);
    case 4: {
      const uint8_t variant = x[9];
      const uint32_t step = U32(x + 4) + 1;
      if (variant & 1) return !MonthExcluded(U16(x), v) && step != 0 && day % step == 0;
      if (!IsStepMonth(t, v, uint32_t(U16(x)) + 1)) return false;
      if ((variant & 6) == 6) return WeekOfMonthAllowed(x[8], day, last) && !WeekdayExcluded(x[4], v);
      if (variant & 2) return DayAllowed(U32(x + 4), day, last);
      return step != 0 && day % step == 0;
    }
    default:
      return true;
  }
}

void NextByType(const task_parameters& t, SchedulerTime& candidate, const SchedulerTime& from) {
  if (t.TimeInterval != 0 && IsTriggerDay(t, from)) {
    SchedulerTime r = NextRepetition(t, AsTaskZone(t, from));
    // NextRepetition goes at most one day ahead, so comparing the day of the month is enough to
    // drop a result for tomorrow.
    if (r.IsValid() && r.Fields().tm_mday == AsTaskZone(t, from).Fields().tm_mday) {
      candidate = r;
      return;
    }
  }
  const uint8_t* x = t.Extra;
  switch (t.Type) {
    case 0: NextDaily(t, candidate, from); break;
    case 1: NextWeekly(t, candidate); break;
    case 2: NextMonthlyDate(t, candidate, U16(x + 4), U32(x), 1, true); break;
    case 3: NextMonthlyWeekday(t, candidate, U16(x + 2), x[1], x[0], 1, true); break;
    case 4: NextMonthlyVariant(t, candidate); break;
    default: break;
  }
}

void NextTriggerTime(const task_parameters& t, const SchedulerTime& from, const SchedulerTime& to, bool first,
                     SchedulerTime& next) {
  next = SchedulerTime(IsUtcTask(t));
  const bool idle = t.ReadOnly.State == STATE_IDLE;
  const bool repeat = t.RepeatInterval != 0 && t.RepeatCount < t.RepeatLimit && idle;
  if (!(t.Flags & TASK_FLAG_ENABLED)) return;
  if ((t.Flags & TASK_FLAG_ONCE) && (t.Flags & TASK_FLAG_EXECUTED)) return;
  if (!(t.Flags & TASK_FLAG_TIME) && !repeat) return;

  SchedulerTime f = AsTaskZone(t, from);
  SchedulerTime last;
  LastStartTime(t, last);
  last = AsTaskZone(t, last);
  if (!idle && (t.Flags & TASK_FLAG_ONCE)) return;
  if (last.IsValid() && f.IsValid() && last.Fields().tm_mday == f.Fields().tm_mday && !idle &&
      (t.Flags & TASK_FLAG_ONCE_DAY_RUN))
    return;

  SchedulerTime begin = Begin(t);
  SchedulerTime start = f;
  if (begin.IsValid() && begin.IsLater(f)) start = begin;
  SchedulerTime limit = End(t);
  SchedulerTime until = AsTaskZone(t, to);
  if (until.IsValid() && (!limit.IsValid() || until.IsEarlier(limit))) limit = until;

  if (t.Flags & TASK_FLAG_TIME) {
    SchedulerTime s = start;
    if (last.IsValid() && last.IsLater(s)) s = last;
    next = DayAt(s, t.Time);
    SchedulerTime success;
    LastSuccessTime(t, success);
    success = AsTaskZone(t, success);
    if (success.IsValid() && DayAt(success, t.Time).Seconds() == next.Seconds() &&
        (t.Flags & TASK_FLAG_ONCE_DAY_RUN)) {
      next.Clear();
    } else if (!((next.IsLater(f) || next.IsLater(s)) && IsTriggerDay(t, next))) {
      NextByType(t, next, s);
      // With an interval, the time found may be a repetition within the day and must be kept, so
      // only tasks without one are set back to the fixed clock time.
      if (t.TimeInterval == 0 && next.IsValid()) next = DayAt(next, t.Time);
    }
    if (limit.IsValid() && next.IsValid() && limit.IsEarlier(next)) next.Clear();
  }

  if (repeat) {
    SchedulerTime r;
    LastSuccessTime(t, r);
    r = AsTaskZone(t, r);
    // Repeats count from the last success; without one, the timed result above stands.
    if (!r.IsValid()) return;
    r.AddSeconds(t.RepeatInterval);
    if (!first && start.IsValid() && r.IsEarlier(start)) r = start;
    // The earlier time wins and a tie keeps the timed run: a success at 10:00 with a repeat of
    // 3600 seconds gives 11:00, which replaces 12:00 but not 10:30.
    if ((limit.IsValid() && limit.IsEarlier(r)) || (next.IsValid() && !next.IsLater(r))) return;
    next = r;
  }
}

}  // namespace Scheduler
