// Date and time texts: Common::TimeFormat formats a DatetimeLx in the
// default locale and parses text back; the ICU implementation is made by
// CreateTimeFormatIcu.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/utypes.h>

#include "core/common/non_copyable.h"
#include "core/common/time/datetime_lx.h"

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace Common {

class TimeFormat {
 public:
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

// The formats of ICU's date formatter over Gregorian calendars.
class TimeFormatIcu final : public TimeFormat, public NonCopyable {
 public:
  // Takes `format` (which may be null: nothing then formats or parses).
  TimeFormatIcu(icu::DateFormat* format, int32_t what, int32_t style);
  ~TimeFormatIcu() override;

  int32_t Format(const DatetimeLx& time, std::u16string& output) override;
  int32_t Parse(const std::u16string& text, DatetimeLx& output) override;

  int32_t What() const { return what_; }
  int32_t Style() const { return style_; }

 private:
  std::unique_ptr<icu::DateFormat> format_;
  int32_t what_;
  int32_t style_;
};

// Styles: 0 short, 1 medium, 2 long, 3 full; any other value is short. The
// format is made for ICU's default locale.
std::unique_ptr<TimeFormatIcu> CreateTimeFormatIcu(int32_t style, int32_t what);

}  // namespace Common
