#include "schedule/linux/lib/scheduler_time.h"

#include <atomic>
#include <cstring>

namespace Scheduler {
namespace {

std::atomic<Clock> g_clock{nullptr};

// mktime of a copy, so the caller's fields stay as they are.
int64_t MakeTime(struct tm fields) { return static_cast<int64_t>(::mktime(&fields)); }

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
  fields_.tm_isdst = -1;
  int64_t t = MakeTime(fields_);
  if (utc_ && t >= 0) {
    // The fields are UTC: read them as local first, then shift by the
    // zone's offset at that point.
    SchedulerTime probe(false);
    probe.seconds_ = t;
    probe.valid_ = true;
    struct tm shifted = fields_;
    shifted.tm_sec -= static_cast<int>(probe.UtcOffset());
    shifted.tm_isdst = -1;
    t = MakeTime(shifted);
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
  struct tm utc {}, local {};
  if (!::gmtime_r(&t, &utc) || !::localtime_r(&t, &local)) return 0;
  utc.tm_isdst = 0;
  return MakeTime(utc) - MakeTime(local);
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
