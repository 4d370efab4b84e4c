#include "schedule/linux/lib/scheduler_time.h"

#include <atomic>
#include <cstring>

namespace Scheduler {
namespace {

std::atomic<Clock> g_clock{nullptr};

// The zone's offset east of UTC at instant t, and whether it is summer
// time there.
int64_t OffsetAt(int64_t t, bool* summer = nullptr) {
  time_t at = static_cast<time_t>(t);
  struct tm local {};
  if (!::localtime_r(&at, &local)) return 0;
  if (summer) *summer = local.tm_isdst > 0;
  return static_cast<int64_t>(local.tm_gmtoff);
}

// The local clock time as seconds, the same in every process: mktime with
// a free daylight-saving flag answers a doubled hour from what earlier
// calls left behind. The instants that show the clock time are found from
// the offsets in force a day before and a day after it. A doubled hour
// takes the instant nearer to the same clock time in UTC (as date(1)
// resolves it); a skipped hour reads as standard time, so 02:30 in the gap
// of spring is 03:30.
int64_t LocalSeconds(const struct tm& fields) {
  struct tm normal = fields;
  const int64_t clock = static_cast<int64_t>(::timegm(&normal));
  bool summer_before = false, summer_after = false;
  const int64_t before = OffsetAt(clock - 86400, &summer_before);
  const int64_t after = OffsetAt(clock + 86400, &summer_after);
  const int64_t early = clock - before, late = clock - after;
  const bool early_shows = OffsetAt(early) == before;
  const bool late_shows = OffsetAt(late) == after;
  if (early_shows && late_shows && early != late) {
    const int64_t a = before < 0 ? -before : before;
    const int64_t b = after < 0 ? -after : after;
    if (a != b) return a < b ? early : late;
    return summer_before ? late : early;
  }
  if (early_shows) return early;
  if (late_shows) return late;
  // In the gap: the clock time read with the standard offset.
  return summer_before && !summer_after ? late : early;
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
