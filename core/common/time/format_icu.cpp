/*
 * Turns time points into text and back by passing their fields through an ICU Gregorian calendar.
 * Both directions get that calendar from NewCalendar, whose locale is settled once under a mutex
 * and then shared by the whole process, while each TimeFormatIcu owns its own DateFormat. Format
 * fills the calendar from the time point and lets the DateFormat print it. Parse fills it with
 * today's local midnight, lets the DateFormat overwrite what the text names, and reads the fields
 * back.
 */
#include "core/common/time/format_icu.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>

#include <cstring>
#include <mutex>

#include "core/common/message_catalog.h"
#include "core/common/time/time_checks.h"

namespace Common {

TimeFormat::~TimeFormat() = default;

namespace {

constexpr const char* kSource = "core/common/time/format_icu";
// The catalogue entry holding the language's locale name ("en_US").
constexpr MessageId kLocaleNameMessage = 4110;

icu::DateFormat::EStyle MapStyle(int32_t style) {
  switch (style) {
    case 1: return icu::DateFormat::kMedium;
    case 2: return icu::DateFormat::kLong;
    case 3: return icu::DateFormat::kFull;
    default: return icu::DateFormat::kShort;
  }
}

std::string FallbackLocaleName() {
  std::string name;
  const void* text = GetMessageText(kLocaleNameMessage);
  if (text && IsAnsiMessage(kLocaleNameMessage)) {
    name = static_cast<const char*>(text);
  } else if (text) {
    // The wide form is narrowed by keeping the low seven bits of each unit, which leaves ASCII
    // locale names unchanged.
    for (const char16_t* p = static_cast<const char16_t*>(text); *p; ++p)
      name.push_back(static_cast<char>(*p & 0x7F));
  }
  return name.empty() ? "en_US" : name;
}

// The locale whose Gregorian calendar the formats use, chosen once per
// process at the first calendar.
struct CalendarLocale {
  // Held while the calendar is built as well, so two threads making the first calendar cannot
  // settle on different locales.
  std::mutex mutex;
  bool chosen = false;
  icu::Locale locale;
};

CalendarLocale& TheCalendarLocale() {
  static CalendarLocale instance;
  return instance;
}

std::unique_ptr<icu::Calendar> NewCalendar() {
  CalendarLocale& shared = TheCalendarLocale();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.chosen) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(shared.locale, status);
    TimeChecks::Check(U_SUCCESS(status), "U_SUCCESS(dErr)", kSource, 52);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
  }

  const icu::Locale default_locale = icu::Locale::getDefault();
  UErrorCode default_status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(default_locale, default_status);
  // The warning counts as success in ICU but means that no data was found for the requested
  // locale, so the catalogue's language is tried before accepting it.
  if (U_FAILURE(default_status) || default_status == U_USING_DEFAULT_WARNING) {
    const std::string fallback_name = FallbackLocaleName();
    if (std::strcmp(fallback_name.c_str(), default_locale.getName()) != 0) {
      const icu::Locale fallback(fallback_name.c_str());
      UErrorCode fallback_status = U_ZERO_ERROR;
      auto fallback_calendar = std::make_unique<icu::GregorianCalendar>(fallback, fallback_status);
      // A default that merely warned gives way only to a fallback without any warning; a default
      // that failed gives way to any fallback that succeeds.
      if (fallback_status == U_ZERO_ERROR ||
          (U_FAILURE(default_status) && U_SUCCESS(fallback_status))) {
        shared.locale = fallback;
        shared.chosen = true;
        return fallback_calendar;
      }
    }
  }
  // The choice stands even when the default failed: later calls try this same locale again and no
  // longer look for a fallback.
  shared.locale = default_locale;
  shared.chosen = true;
  TimeChecks::Check(U_SUCCESS(default_status), "U_SUCCESS(dErr)", kSource, 79);
  if (U_FAILURE(default_status)) return nullptr;
  return calendar;
}

// Copies the fields as they stand, so a UTC point is shown with its UTC clock time. ICU counts
// months from 0: March is 3 in DatetimeLx and 2 here.
std::unique_ptr<icu::Calendar> CalendarFor(const DatetimeLx& time) {
  std::unique_ptr<icu::Calendar> calendar = NewCalendar();
  if (!calendar) return nullptr;
  calendar->set(UCAL_YEAR, time.GetYear());
  calendar->set(UCAL_MONTH, time.GetMonth() - 1);
  calendar->set(UCAL_DATE, time.GetDay());
  calendar->set(UCAL_HOUR_OF_DAY, time.GetHour());
  calendar->set(UCAL_MINUTE, time.GetMinute());
  calendar->set(UCAL_SECOND, time.GetSecond());
  return calendar;
}

// ICU computes fields lazily, so get can fail on values it cannot resolve; the fallback then
// stands in.
int32_t FieldOr(const icu::Calendar& calendar, UCalendarDateFields field, int32_t fallback) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t value = calendar.get(field, status);
  return U_SUCCESS(status) ? value : fallback;
}

}  // namespace

TimeFormatIcu::TimeFormatIcu(icu::DateFormat* format, int32_t what, int32_t style)
    : format_(format), what_(what), style_(style) {}

// Defined here because the header only forward-declares icu::DateFormat, and deleting it needs the
// complete type.
TimeFormatIcu::~TimeFormatIcu() = default;

int32_t TimeFormatIcu::Format(const DatetimeLx& time, std::u16string& output) {
  if (!format_) return 0;
  std::unique_ptr<icu::Calendar> calendar = CalendarFor(time);
  if (!calendar) return 0;
  icu::UnicodeString text;
  icu::FieldPosition position;
  format_->format(*calendar, text, position);
  // The length is passed explicitly because ICU's buffer need not end in a null.
  output.assign(text.getBuffer(), static_cast<size_t>(text.length()));
  return static_cast<int32_t>(output.size());
}

int32_t TimeFormatIcu::Parse(const std::u16string& text, DatetimeLx& output) {
  if (!format_) return -1;
  // ICU keeps the calendar's values for fields the text does not mention, so a date-only text gets
  // 00:00:00 and a time-only text gets today's date.
  std::unique_ptr<icu::Calendar> calendar = CalendarFor(DatetimeLx::Now().GetDate());
  if (!calendar) return -1;
  icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
  icu::ParsePosition position(0);
  format_->parse(source, *calendar, position);
  // ICU leaves the position at its start, 0, when it cannot parse the text.
  if (position.getIndex() == 0) return -1;
  output.Set(DatetimeLx::kLocal, FieldOr(*calendar, UCAL_YEAR, 0),
             FieldOr(*calendar, UCAL_MONTH, 0) + 1, FieldOr(*calendar, UCAL_DATE, 0),
             FieldOr(*calendar, UCAL_HOUR_OF_DAY, 0), FieldOr(*calendar, UCAL_MINUTE, 0),
             FieldOr(*calendar, UCAL_SECOND, 0), 0);
  return 0;
}

std::unique_ptr<TimeFormatIcu> CreateTimeFormatIcu(int32_t style, int32_t what) {
  const icu::DateFormat::EStyle mapped = MapStyle(style);
  icu::DateFormat* format;
  switch (what) {
    case kTimeFormatDate:
      format = icu::DateFormat::createDateInstance(mapped);
      break;
    case kTimeFormatTime:
      format = icu::DateFormat::createTimeInstance(mapped);
      break;
    default:
      // The style governs the date part alone: style 3 gives a full date followed by a medium
      // time.
      format = icu::DateFormat::createDateTimeInstance(mapped, icu::DateFormat::kMedium);
      break;
  }
  return std::make_unique<TimeFormatIcu>(format, what, style);
}

}  // namespace Common
