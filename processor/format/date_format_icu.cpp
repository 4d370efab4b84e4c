/*
 * Turns instants into text and text back into instants through one ICU format that is chosen when
 * the object is built. The mode and style pick that format, and the mode also decides how Parse
 * fills in what the text lacks: the current day for a time, the current time of day for a date. If
 * ICU cannot make the format, the pointer stays null and the methods report that instead of
 * failing in the constructor. The buffer form of Format and ParseSeconds are thin layers over the
 * string form and Parse.
 */
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>

#include "processor/format/date_format.h"
#include "processor/format/number_format.h"

namespace Processor {

namespace {

icu::DateFormat::EStyle IcuStyle(int32_t style) {
  switch (style) {
    case 1:
      return icu::DateFormat::kMedium;
    case 2:
      return icu::DateFormat::kLong;
    case 3:
      return icu::DateFormat::kFull;
    default:
      return icu::DateFormat::kShort;
  }
}

// The quotes make UNC literal text; bare, its letters would be read as pattern letters. Parsing
// with the pattern expects the same literal.
const char16_t* UtcPattern(int32_t mode) {
  switch (mode) {
    case kDateModeDate:
      return u"yyyy-MM-dd";
    case kDateModeTime:
      return u"HH:mm:ss 'UNC'";
    default:
      return u"yyyy-MM-dd HH:mm:ss 'UNC'";
  }
}

}  // namespace

DateFormat::~DateFormat() = default;

DateFormatICU::DateFormatICU(int32_t mode, int32_t style) : mode_(mode), style_(style) {
  if (style == kDateStyleUtc) {
    // The root locale keeps the form free of the user's calendar and
    // digits; the format's own zone is UTC, so the text is the UTC wall
    // time whatever the local zone does around the instant.
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(UtcPattern(mode)),
                                                          icu::Locale::getRoot(), status);
    // Leaves format_ null, which Format answers with 0 and Parse with U_UNSUPPORTED_ERROR.
    if (U_FAILURE(status)) return;
    // The format takes ownership of the zone, so it must not be deleted here.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
    format_ = std::move(format);
    return;
  }
  const icu::DateFormat::EStyle icu_style = IcuStyle(style);
  switch (mode) {
    case kDateModeDate:
      format_.reset(icu::DateFormat::createDateInstance(icu_style));
      break;
    case kDateModeTime:
      format_.reset(icu::DateFormat::createTimeInstance(icu_style));
      break;
    default:
      // The style governs the date half alone; the time half is medium whatever the style.
      format_.reset(icu::DateFormat::createDateTimeInstance(icu_style, icu::DateFormat::kMedium));
      break;
  }
}

DateFormatICU::~DateFormatICU() = default;

// Both branches create a new zone object that the caller must delete or hand on.
icu::TimeZone* DateFormatICU::Zone() const {
  if (style_ == kDateStyleUtc) return icu::TimeZone::createTimeZone(u"UTC");
  return icu::TimeZone::createDefault();
}

// The answer covers text already in the destination: a 10-unit date appended to "ab" gives 12.
int32_t DateFormatICU::Format(String& destination, double date) const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (zone == nullptr || format_ == nullptr) return 0;
  icu::UnicodeString text;
  format_->format(date, text);
  destination.append(text);
  return destination.length();
}

int32_t DateFormatICU::Format(char16_t* buffer, int32_t capacity, double date) const {
  String text;
  Format(text, date);
  return CopyToBuffer(text, buffer, capacity, false);
}

int32_t DateFormatICU::Parse(const icu::UnicodeString& source, double& date) const {
  if (format_ == nullptr) return U_UNSUPPORTED_ERROR;
  UErrorCode status = U_ZERO_ERROR;
  const UDate parsed = format_->parse(source, status);
  if (U_FAILURE(status)) return status;
  if (mode_ == kDateModeDateTime) {
    date = parsed;
    return U_ZERO_ERROR;
  }
  // Calendar::createInstance adopts the zone even when it fails, so no path after that call may
  // delete it.
  icu::TimeZone* zone = Zone();
  if (zone == nullptr) return U_MEMORY_ALLOCATION_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, status));
  if (U_FAILURE(status)) return status;
  if (mode_ == kDateModeTime) {
    // A time alone means that time today.
    calendar->set(UCAL_HOUR, 0);
    // ICU lets the hour field set last win, so the 24-hour field decides and the morning or
    // afternoon of the current time does not matter.
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    const UDate midnight = calendar->getTime(status);
    if (U_FAILURE(status)) return status;
    int32_t raw = 0;
    int32_t daylight = 0;
    calendar->getTimeZone().getOffset(midnight, false, raw, daylight, status);
    if (U_FAILURE(status)) return status;
    // A time-only parse yields an instant on 1 January 1970, already shifted by the zone, so the
    // offset is added back. In a zone that stays two hours ahead of UTC, "10:00" parses as 8 h and
    // local midnight is 22:00 UTC the day before; 22:00 + 2 h + 8 h is 08:00 UTC, which is 10:00
    // local today.
    date = midnight + raw + daylight + parsed;
    return U_ZERO_ERROR;
  }
  // A date alone means that date at the current time of day.
  const int32_t hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  const int32_t minute = calendar->get(UCAL_MINUTE, status);
  const int32_t second = calendar->get(UCAL_SECOND, status);
  // The clock fields have to be read before this call, which replaces them with those of the
  // parsed date. Parsing 3 May at 14:20:07 thus gives 3 May, 14:20:07.
  calendar->setTime(parsed, status);
  calendar->set(UCAL_HOUR_OF_DAY, hour);
  calendar->set(UCAL_MINUTE, minute);
  calendar->set(UCAL_SECOND, second);
  date = calendar->getTime(status);
  // The ICU calls above share one status and do nothing once it holds a failure, so a single check
  // here covers them.
  return U_FAILURE(status) ? status : U_ZERO_ERROR;
}

// On failure `seconds` keeps its old value. Truncation makes -1500 ms come out as -1, not -2.
int32_t DateFormatICU::ParseSeconds(const icu::UnicodeString& source, int32_t& seconds) const {
  double date = 0;
  const int32_t status = Parse(source, date);
  if (status == U_ZERO_ERROR) seconds = static_cast<int32_t>(std::trunc(date / 1000));
  return status;
}

std::unique_ptr<DateFormatICU> CreateDateFormat(int32_t style) {
  return std::make_unique<DateFormatICU>(kDateModeDate, style);
}

std::unique_ptr<DateFormatICU> CreateTimeFormat(int32_t style) {
  return std::make_unique<DateFormatICU>(kDateModeTime, style);
}

std::unique_ptr<DateFormatICU> CreateDateTimeFormat(int32_t style) {
  return std::make_unique<DateFormatICU>(kDateModeDateTime, style);
}

}  // namespace Processor
