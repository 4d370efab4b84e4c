// DatetimeLx: a calendar time point (broken-down date and time with
// milliseconds) in local time or in UTC, kept normalised through libc so
// that its fields and its epoch seconds always describe the same instant.
#pragma once

#include <cstdint>
#include <ctime>

class DatetimeLx {
 public:
  static constexpr int32_t kLocal = 1;
  static constexpr int32_t kUtc = 2;

  // An invalid time point of `kind` (any kind other than kUtc is local).
  explicit DatetimeLx(int32_t kind = kLocal);

  // Stores the fields (month 1-12) and normalises them; IsValid tells
  // whether the result could be represented.
  void Set(int32_t kind, int year, int month, int day, int hour, int minute, int second,
           int64_t milliseconds);

  // The current local time with millisecond precision.
  static DatetimeLx Now();

  bool IsValid() const { return valid_; }
  int32_t GetKind() const { return kind_; }
  int64_t GetMilliseconds() const { return milliseconds_; }
  time_t GetTime() const { return time_; }

  // Each field reading asserts IsValid() and answers the stored field anyway.
  int GetSecond() const;
  int GetMinute() const;
  int GetHour() const;
  int GetDay() const;
  int GetDayOfWeek() const;  // 0 = Sunday
  int GetMonth() const;      // 1-12
  int GetYear() const;       // full year

  // The same instant as a local or UTC time point, same milliseconds.
  DatetimeLx ToLocal() const;
  DatetimeLx ToUtc() const;

  // Local midnight of this time point's local date.
  DatetimeLx GetDate() const;

  // Adds n seconds to the seconds field and normalises, reading the fields
  // with the point's own DST flag. libc's mktime counts surplus seconds as
  // elapsed time, so the instant moves by exactly n seconds (across a DST
  // change the clock time shifts by the change). A sum the seconds field
  // cannot hold makes the point invalid.
  void AddSeconds(int64_t n);

  // -1, 0 or 1; an invalid side makes the answer 1.
  int Compare(const DatetimeLx& other) const;
  bool IsLater(const DatetimeLx& other) const { return Compare(other) > 0; }
  bool IsNotLater(const DatetimeLx& other) const { return Compare(other) <= 0; }

 private:
  // mktime's reading of the DST flag: -1 unknown, else the flag to assume.
  void Normalize(int dst_hint);
  bool IsUtc() const { return kind_ == kUtc; }

  struct tm tm_ {};
  time_t time_ = 0;
  int64_t milliseconds_ = 0;
  int32_t kind_;
  bool valid_ = false;
};
