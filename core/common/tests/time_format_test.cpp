/*
 * Compares the formatters made by CreateTimeFormatIcu with ICU's own output and parses formatted
 * text back into DatetimeLx fields. DatetimeLx gets its local time from the C library while the
 * text comes from ICU, so the fixture gives both the same zone and sets ICU's default locale.
 * These settings are process-wide and are put back after each case. The tests run for each pairing
 * of two locales with two zones.
 */
#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>

#include "core/common/time/format_icu.h"

namespace {

// One locale and one time zone for the C library and for ICU alike.
class TimeFormatTest : public testing::TestWithParam<std::tuple<const char*, const char*>> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    old_locale_ = icu::Locale::getDefault();
    const char* zone = std::get<1>(GetParam());
    setenv("TZ", zone, 1);
    tzset();
    // adoptDefault takes ownership of the new zone object, so it must not be deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(std::get<0>(GetParam())), status);
    // If this fails, the test body is skipped but TearDown still runs, so the zone and locale are
    // restored all the same.
    ASSERT_TRUE(U_SUCCESS(status));
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    // detectHostTimeZone looks at TZ, so this has to come after the variable has been restored.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(old_locale_, status);
  }

  // ICU's own formatter for the same locale and mapped styles.
  static std::u16string Reference(int32_t style, int32_t what, const DatetimeLx& time) {
    // Styles 1, 2 and 3 are medium, long and full; 0 and any unknown value fall back to short. In
    // the combined form the style applies to the date only, and the time part is always medium.
    icu::DateFormat::EStyle mapped = style == 1   ? icu::DateFormat::kMedium
                                     : style == 2 ? icu::DateFormat::kLong
                                     : style == 3 ? icu::DateFormat::kFull
                                                  : icu::DateFormat::kShort;
    const icu::Locale locale(std::get<0>(GetParam()));
    std::unique_ptr<icu::DateFormat> format(
        what == 0   ? icu::DateFormat::createDateInstance(mapped, locale)
        : what == 1 ? icu::DateFormat::createTimeInstance(mapped, locale)
                    : icu::DateFormat::createDateTimeInstance(mapped, icu::DateFormat::kMedium, locale));
    // ICU counts milliseconds since 1970 in a double, hence the factor of 1000. The text is copied
    // by length because the buffer need not end in a zero.
    icu::UnicodeString text;
    format->format(static_cast<UDate>(time.GetTime()) * 1000.0, text);
    return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
  }

  bool had_tz_ = false;
  std::string old_tz_;
  icu::Locale old_locale_;
};

TEST_P(TimeFormatTest, FormatsAgreeWithIcuForEveryStyleAndKind) {
  // One winter and one summer date, so the Berlin runs cover both offsets in the styles that print
  // a zone.
  DatetimeLx times[2] = {DatetimeLx(DatetimeLx::kLocal), DatetimeLx(DatetimeLx::kLocal)};
  times[0].Set(DatetimeLx::kLocal, 2021, 1, 31, 9, 5, 7, 0);
  times[1].Set(DatetimeLx::kLocal, 2024, 7, 4, 23, 59, 58, 0);
  for (const DatetimeLx& time : times) {
    for (int32_t what : {0, 1, 2}) {
      // 7 and -1 lie outside the known styles and must give the short form.
      for (int32_t style : {0, 1, 2, 3, 7, -1}) {
        SCOPED_TRACE(testing::Message() << "what " << what << " style " << style);
        std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormatIcu(style, what);
        // Filled beforehand to show that Format replaces the old content instead of appending to
        // it.
        std::u16string text = u"old";
        int32_t length = format->Format(time, text);
        EXPECT_EQ(text, Reference(style, what, time));
        EXPECT_EQ(length, static_cast<int32_t>(text.size()));
        EXPECT_GT(length, 0);
      }
    }
  }
}

TEST_P(TimeFormatTest, ATimeOnlyParseGivesTodayWithTheParsedTime) {
  // The date differs from today and is missing from a time-only text, so it must not reappear
  // after parsing.
  DatetimeLx time(DatetimeLx::kLocal);
  time.Set(DatetimeLx::kLocal, 2020, 2, 29, 14, 5, 9, 0);
  // The medium style prints seconds; with the short one the 9 would be lost and could not be
  // checked.
  std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormatIcu(1, 1);
  std::u16string text;
  ASSERT_GT(format->Format(time, text), 0);

  // Starts as UTC so that the later check shows Parse setting the kind to local.
  DatetimeLx parsed(DatetimeLx::kUtc);
  DatetimeLx today = DatetimeLx::Now().GetDate();
  ASSERT_EQ(format->Parse(text, parsed), 0);
  ASSERT_TRUE(parsed.IsValid());
  EXPECT_EQ(parsed.GetKind(), DatetimeLx::kLocal);
  EXPECT_EQ(parsed.GetHour(), 14);
  EXPECT_EQ(parsed.GetMinute(), 5);
  EXPECT_EQ(parsed.GetSecond(), 9);
  EXPECT_EQ(parsed.GetMilliseconds(), 0);
  DatetimeLx after = DatetimeLx::Now().GetDate();
  // Midnight may pass between the two readings of today.
  EXPECT_TRUE((parsed.GetDay() == today.GetDay() && parsed.GetMonth() == today.GetMonth() &&
               parsed.GetYear() == today.GetYear()) ||
              (parsed.GetDay() == after.GetDay() && parsed.GetMonth() == after.GetMonth() &&
               parsed.GetYear() == after.GetYear()));
}

TEST_P(TimeFormatTest, ADateTimeTextParsesBackToTheSameFields) {
  DatetimeLx time(DatetimeLx::kLocal);
  // In the en_US runs 18 is printed as 6 with a PM marker, so getting 18 back needs the marker to
  // be parsed too.
  time.Set(DatetimeLx::kLocal, 2023, 11, 5, 18, 30, 45, 0);
  std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormatIcu(1, 2);
  std::u16string text;
  ASSERT_GT(format->Format(time, text), 0);
  DatetimeLx parsed(DatetimeLx::kLocal);
  ASSERT_EQ(format->Parse(text, parsed), 0);
  EXPECT_EQ(parsed.GetYear(), 2023);
  EXPECT_EQ(parsed.GetMonth(), 11);
  EXPECT_EQ(parsed.GetDay(), 5);
  EXPECT_EQ(parsed.GetHour(), 18);
  EXPECT_EQ(parsed.GetMinute(), 30);
  EXPECT_EQ(parsed.GetSecond(), 45);
  EXPECT_EQ(parsed.Compare(time), 0);
}

TEST_P(TimeFormatTest, UnreadableTextLeavesTheOutputAlone) {
  std::unique_ptr<Common::TimeFormat> format = Common::CreateTimeFormatIcu(0, 0);
  DatetimeLx output(DatetimeLx::kUtc);
  // This moment is exactly 1000000000 seconds after the start of 1970. That value, the UTC kind
  // and the 3 ms would all show a partial write by a failed Parse.
  output.Set(DatetimeLx::kUtc, 2001, 9, 9, 1, 46, 40, 3);
  for (const char16_t* text : {u"", u"not a date", u"::"}) {
    // The trace tells the cases apart by text length: 0, 10 and 2.
    SCOPED_TRACE(testing::Message() << "case " << std::u16string(text).size());
    EXPECT_EQ(format->Parse(text, output), -1);
    EXPECT_EQ(output.GetKind(), DatetimeLx::kUtc);
    EXPECT_EQ(output.GetTime(), 1000000000);
    EXPECT_EQ(output.GetMilliseconds(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LocalesAndZones, TimeFormatTest,
    testing::Combine(testing::Values("en_US", "de_DE"), testing::Values("UTC", "Europe/Berlin")),
    [](const testing::TestParamInfo<std::tuple<const char*, const char*>>& info) {
      // Gives names such as en_US_Utc. Any zone other than UTC becomes "Berlin", so adding one
      // means extending this mapping to keep the names unique.
      std::string name = std::string(std::get<0>(info.param)) + "_" +
                         (std::string(std::get<1>(info.param)) == "UTC" ? "Utc" : "Berlin");
      return name;
    });

}  // namespace
