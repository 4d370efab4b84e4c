// The time value of every scheduler computation: broken-down calendar
// fields and seconds since the epoch kept in step, a valid flag and a UTC
// flag. Seconds are 64-bit, so times beyond 2038 work.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace Scheduler {

// The scheduler's clock: the real one unless a test installs another.
using Clock = std::chrono::system_clock::time_point (*)();
std::chrono::system_clock::time_point CurrentClock();
// Null puts the real clock back.
void SetClockForTesting(Clock clock);

class SchedulerTime {
 public:
  explicit SchedulerTime(bool utc = false) : utc_(utc) {}

  bool IsValid() const { return valid_; }
  bool IsUtc() const { return utc_; }
  int64_t Seconds() const { return seconds_; }
  const struct tm& Fields() const { return fields_; }
  struct tm& MutableFields() { return fields_; }

  // Invalid, keeping the UTC flag.
  void Clear();
  // Calendar fields from the seconds; a failure clears.
  void UpdateFields();
  // Seconds from the calendar fields (UTC fields for a UTC value); a
  // negative result clears.
  void UpdateSeconds();
  // UTC minus the local clock at this value's seconds, in seconds (-3600
  // in Berlin in winter, -7200 in summer).
  int64_t UtcOffset() const;
  void AddSeconds(int64_t n);
  // Adds whole days keeping the local clock time across a daylight-saving
  // change.
  void AddDays(int64_t n);
  void SetNow();
  void SetSeconds(int64_t seconds);
  // Time of day from three bytes (second, minute, hour) and, with a date,
  // day, month 1-12 and year from the four-byte date (day, month, year
  // little-endian); then the seconds.
  void Set(const uint8_t time[3], bool with_date, const uint8_t date[4]);
  // Local form of a UTC value, or UTC form of a local one.
  void ToUtc();
  void ToLocal();

  bool IsLater(const SchedulerTime& other) const { return seconds_ > other.seconds_; }
  bool IsEarlier(const SchedulerTime& other) const { return seconds_ < other.seconds_; }

 private:
  struct tm fields_ {};
  int64_t seconds_ = 0;
  bool valid_ = false;
  bool utc_ = false;
};

}  // namespace Scheduler
