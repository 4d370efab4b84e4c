#include "schedule/linux/lib/scheduler_time.h"

#include <atomic>
#include <cstring>

namespace Scheduler {
namespace {

std::atomic<Clock> g_clock{nullptr};

// mktime of a copy with the daylight-saving flag given; true when the
// result shows the same clock time with that flag (the time exists in it).
bool MakeTimeAs(const struct tm& fields, const struct tm& normal, int isdst, int64_t& out) {
  struct tm copy = fields;
  copy.tm_isdst = isdst;
  out = static_cast<int64_t>(::mktime(&copy));
  return out != -1 && copy.tm_isdst == isdst && copy.tm_hour == normal.tm_hour && copy.tm_min == normal.tm_min &&
         copy.tm_sec == normal.tm_sec && copy.tm_mday == normal.tm_mday && copy.tm_mon == normal.tm_mon &&
         copy.tm_year == normal.tm_year;
}

// The local clock time as seconds, the same in every process: mktime with
// a free daylight-saving flag answers a doubled hour from what earlier
// calls left behind. A doubled hour takes the instant nearer to the same
// clock time in UTC (as date(1) resolves it); a skipped hour reads as
// standard time, so 02:30 in the gap of spring is 03:30.
int64_t LocalSeconds(const struct tm& fields) {
  struct tm normal = fields;
  int64_t as_utc = static_cast<int64_t>(::timegm(&normal));
  int64_t standard = -1, summer = -1;
  bool has_standard = MakeTimeAs(fields, normal, 0, standard);
  bool has_summer = MakeTimeAs(fields, normal, 1, summer);
  if (has_standard && has_summer) {
    int64_t a = standard > as_utc ? standard - as_utc : as_utc - standard;
    int64_t b = summer > as_utc ? summer - as_utc : as_utc - summer;
    return b < a ? summer : standard;
  }
  if (has_summer) return summer;
  return standard;
}

}  // namespace

std::chrono::system_clock::time_point CurrentClock() {
  Clock clock = g_clock.load(std::memory_order_acquire);
  return clock ? clock() : std::chrono::system_clock::now();
}

void SetClockForTesting(Clock clock) { g_clock.store(clock, std::memory_order_release); }

void SchedulerTime::Clear() {
  fields_ = {};
  seconds_ = 0;
  valid_ = false;
}

void SchedulerTime::UpdateFields() {
  time_t t = static_cast<time_t>(seconds_);
  struct tm out {};
  bool ok = utc_ ? ::gmtime_r(&t, &out) != nullptr : ::localtime_r(&t, &out) != nullptr;
  if (!ok) {
    Clear();
    return;
  }
  fields_ = out;
  valid_ = true;
}

void SchedulerTime::UpdateSeconds() {
  int64_t t;
  if (utc_) {
    struct tm fields = fields_;
    t = static_cast<int64_t>(::timegm(&fields));
  } else {
    t = LocalSeconds(fields_);
  }
  if (t < 0) {
    Clear();
    return;
  }
  seconds_ = t;
  valid_ = true;
  UpdateFields();
}

int64_t SchedulerTime::UtcOffset() const {
  time_t t = static_cast<time_t>(seconds_);
  struct tm local {};
  if (!::localtime_r(&t, &local)) return 0;
  return -static_cast<int64_t>(local.tm_gmtoff);
}

void SchedulerTime::AddSeconds(int64_t n) {
  if (!valid_) return;
  seconds_ += n;
  if (seconds_ < 0) {
    Clear();
    return;
  }
  UpdateFields();
}

void SchedulerTime::AddDays(int64_t n) {
  if (!valid_) return;
  int64_t before = UtcOffset();
  seconds_ += n * 86400;
  if (seconds_ < 0) {
    Clear();
    return;
  }
  UpdateFields();
  if (!utc_ && valid_) {
    int64_t change = UtcOffset() - before;
    if (change != 0) {
      seconds_ += change;
      UpdateFields();
    }
  }
}

void SchedulerTime::SetNow() {
  SetSeconds(std::chrono::duration_cast<std::chrono::seconds>(CurrentClock().time_since_epoch()).count());
}

void SchedulerTime::SetSeconds(int64_t seconds) {
  seconds_ = seconds;
  if (seconds < 0) {
    Clear();
    return;
  }
  UpdateFields();
}

void SchedulerTime::Set(const uint8_t time[3], bool with_date, const uint8_t date[4]) {
  fields_.tm_sec = time[0];
  fields_.tm_min = time[1];
  fields_.tm_hour = time[2];
  if (with_date) {
    if (date[0] < 1 || date[0] > 31 || date[1] < 1 || date[1] > 12) {
      Clear();
      return;
    }
    fields_.tm_mday = date[0];
    fields_.tm_mon = date[1] - 1;
    fields_.tm_year = (date[2] | (date[3] << 8)) - 1900;
  }
  UpdateSeconds();
}

void SchedulerTime::ToUtc() {
  if (utc_) return;
  if (valid_) seconds_ -= UtcOffset();
  utc_ = true;
  if (valid_) UpdateFields();
}

void SchedulerTime::ToLocal() {
  if (!utc_) return;
  utc_ = false;
  if (valid_) UpdateFields();
}

}  // namespace Scheduler
