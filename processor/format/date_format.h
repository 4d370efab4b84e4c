// Dates and times in one of the default locale's four styles (0 short,
// 1 medium, 2 long, 3 full; any other index short), or in style 4: the
// fixed, locale-independent UTC form "yyyy-MM-dd HH:mm:ss 'UNC'".
#pragma once

#include <cstdint>
#include <memory>

#include "processor/string.h"

U_NAMESPACE_BEGIN
class DateFormat;
class TimeZone;
U_NAMESPACE_END

namespace Processor {

class DateFormat {
 public:
  virtual ~DateFormat();
  // Appends the text of `date` (milliseconds since 1970-01-01 UTC) and
  // answers the destination's length; 0 when nothing could be written.
  virtual int32_t Format(String& destination, double date) const = 0;
  // An ICU status: 0 when `date` was read.
  virtual int32_t Parse(const icu::UnicodeString& source, double& date) const = 0;
  // Copies at most `capacity` units (no terminator); answers the length of
  // the whole text.
  virtual int32_t Format(char16_t* buffer, int32_t capacity, double date) const = 0;
  // Parse, then whole seconds (truncated toward zero).
  virtual int32_t ParseSeconds(const icu::UnicodeString& source, int32_t& seconds) const = 0;
};

inline constexpr int32_t kDateModeDate = 0;
inline constexpr int32_t kDateModeTime = 1;
inline constexpr int32_t kDateModeDateTime = 2;
inline constexpr int32_t kDateStyleUtc = 4;

class DateFormatICU final : public DateFormat {
 public:
  DateFormatICU(int32_t mode, int32_t style);
  ~DateFormatICU() override;

  int32_t Format(String& destination, double date) const override;
  int32_t Parse(const icu::UnicodeString& source, double& date) const override;
  int32_t Format(char16_t* buffer, int32_t capacity, double date) const override;
  int32_t ParseSeconds(const icu::UnicodeString& source, int32_t& seconds) const override;

  int32_t Mode() const { return mode_; }
  int32_t Style() const { return style_; }

 private:
  // The zone the format shows: UTC in style 4, else the default zone.
  icu::TimeZone* Zone() const;

  std::unique_ptr<icu::DateFormat> format_;
  int32_t mode_;
  int32_t style_;
};

std::unique_ptr<DateFormatICU> CreateDateFormat(int32_t style);
std::unique_ptr<DateFormatICU> CreateTimeFormat(int32_t style);
// A date in the style followed by a medium time.
std::unique_ptr<DateFormatICU> CreateDateTimeFormat(int32_t style);

}  // namespace Processor
