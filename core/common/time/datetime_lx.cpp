#include "core/common/time/datetime_lx.h"

#include <sys/time.h>

#include <climits>

#include "core/common/time/time_checks.h"

namespace {

constexpr const char* kSource = "core/common/time/datetime_lx";

void CheckValid(bool valid, int line) { TimeChecks::Check(valid, "IsValid()", kSource, line); }

}  // namespace

DatetimeLx::DatetimeLx(int32_t kind) : kind_(kind) {}

void DatetimeLx::Set(int32_t kind, int year, int month, int day, int hour, int minute, int second,
                     int64_t milliseconds) {
  kind_ = kind;
  milliseconds_ = milliseconds;
  tm_ = {};
  tm_.tm_year = year - 1900;
  tm_.tm_mon = month - 1;
  tm_.tm_mday = day;
  tm_.tm_hour = hour;
  tm_.tm_min = minute;
  tm_.tm_sec = second;
  tm_.tm_wday = -1;
  tm_.tm_yday = -1;
  Normalize(-1);
}

void DatetimeLx::Normalize(int dst_hint) {
  tm_.tm_isdst = dst_hint;
  time_t t;
  if (IsUtc()) {
    // Read the fields as UTC directly. Reading them as local time first and
    // correcting by the offset goes wrong by an hour for UTC fields that
    // fall into the local clock's spring-forward gap.
    t = timegm(&tm_);
  } else {
    t = mktime(&tm_);
  }
  valid_ = t != static_cast<time_t>(-1);
  time_ = t;
  struct tm fields {};
  if ((IsUtc() ? gmtime_r(&time_, &fields) : localtime_r(&time_, &fields)) == nullptr) {
    valid_ = false;
    return;
  }
  tm_ = fields;
}

DatetimeLx DatetimeLx::Now() {
  struct timeval now {};
  if (gettimeofday(&now, nullptr) != 0) {
    now.tv_sec = time(nullptr);
    now.tv_usec = 0;
  }
  // The fields come straight from the instant: read back through mktime,
  // a clock time in the hour that a DST change repeats could name the
  // other pass of that hour.
  DatetimeLx result(kLocal);
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &result.tm_) == nullptr) return result;
  result.time_ = seconds;
  result.milliseconds_ = now.tv_usec / 1000;
  result.valid_ = true;
  return result;
}

void DatetimeLx::AddSeconds(int64_t n) {
  CheckValid(valid_, 203);
  const int64_t second = static_cast<int64_t>(GetSecond()) + n;
  if (second < INT_MIN || second > INT_MAX) {
    // The seconds field cannot hold the sum; cutting it down would move the
    // time point by some other amount without a word.
    valid_ = false;
    return;
  }
  // The point's own DST flag tells mktime which pass of a repeated hour its
  // fields mean (unknown, a minute added inside that hour could move the
  // point by an hour and a minute); libc counts the surplus seconds as
  // elapsed time from there.
  const int dst = valid_ && !IsUtc() ? tm_.tm_isdst : -1;
  const int year = GetYear(), month = GetMonth(), day = GetDay(), hour = GetHour(),
            minute = GetMinute();
  tm_ = {};
  tm_.tm_year = year - 1900;
  tm_.tm_mon = month - 1;
  tm_.tm_mday = day;
  tm_.tm_hour = hour;
  tm_.tm_min = minute;
  tm_.tm_sec = static_cast<int>(second);
  tm_.tm_wday = -1;
  tm_.tm_yday = -1;
  Normalize(dst);
}

int DatetimeLx::GetSecond() const {
  CheckValid(valid_, 209);
  return tm_.tm_sec;
}

int DatetimeLx::GetMinute() const {
  CheckValid(valid_, 215);
  return tm_.tm_min;
}

int DatetimeLx::GetHour() const {
  CheckValid(valid_, 221);
  return tm_.tm_hour;
}

int DatetimeLx::GetDay() const {
  CheckValid(valid_, 227);
  return tm_.tm_mday;
}

int DatetimeLx::GetDayOfWeek() const {
  CheckValid(valid_, 233);
  return tm_.tm_wday;
}

int DatetimeLx::GetMonth() const {
  CheckValid(valid_, 239);
  return tm_.tm_mon + 1;
}

int DatetimeLx::GetYear() const {
  CheckValid(valid_, 245);
  return tm_.tm_year + 1900;
}

// The conversions take the broken-down fields straight from the instant
// instead of re-reading them through mktime: in the hour that a DST change
// repeats, a local reading of the fields could pick the other instant.
DatetimeLx DatetimeLx::ToLocal() const {
  if (!IsUtc()) return *this;
  DatetimeLx result(kLocal);
  CheckValid(valid_, 275);
  if (!valid_) return result;
  if (localtime_r(&time_, &result.tm_) == nullptr) return result;
  result.time_ = time_;
  result.milliseconds_ = milliseconds_;
  result.valid_ = true;
  return result;
}

DatetimeLx DatetimeLx::ToUtc() const {
  if (IsUtc()) return *this;
  DatetimeLx result(kUtc);
  CheckValid(valid_, 297);
  if (!valid_) return result;
  if (gmtime_r(&time_, &result.tm_) == nullptr) return result;
  result.time_ = time_;
  result.milliseconds_ = milliseconds_;
  result.valid_ = true;
  return result;
}
