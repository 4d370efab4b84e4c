// Date and time texts: Common::TimeFormat formats a DatetimeLx in the
// default locale and parses text back; the ICU implementation is made by
// CreateTimeFormatIcu.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/time/datetime_lx.h"

namespace Common {

class TimeFormat {
 public:
  TimeFormat() = default;
  TimeFormat(const TimeFormat&) = delete;
  TimeFormat& operator=(const TimeFormat&) = delete;

  // Replaces `output` with the text of `time` and answers its length; 0 with
  // `output` untouched when no calendar could be made for the time point.
  virtual int32_t Format(const DatetimeLx& time, std::u16string& output) = 0;
  // 0 when the text was read into `output` (a local time point; a time-only
  // format gives today's date), -1 with `output` untouched otherwise.
  virtual int32_t Parse(const std::u16string& text, DatetimeLx& output) = 0;
  virtual ~TimeFormat();
};

// What the format shows.
inline constexpr int32_t kTimeFormatDate = 0;
inline constexpr int32_t kTimeFormatTime = 1;
inline constexpr int32_t kTimeFormatDateTime = 2;  // date in the style, then a medium time

// Styles: 0 short, 1 medium, 2 long, 3 full; any other value is short.
std::unique_ptr<TimeFormat> CreateTimeFormatIcu(int32_t style, int32_t what);

}  // namespace Common
