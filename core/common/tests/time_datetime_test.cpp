/*
 * Checks the calendar arithmetic, conversions and comparisons of DatetimeLx under two time zones,
 * UTC and Berlin. The fixture switches the process-wide TZ variable around each case, so its tests
 * must not run at the same time within one process. Expected values are either written out or
 * taken from the C library, which reads the same zone. A separate death test uses invalid points
 * in a child process, lets the assertions write to a log file, and has the parent look for each
 * reported source line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "core/common/time/datetime_lx.h"

namespace {

// Runs each case under a named TZ and puts the old one back afterwards.
class DatetimeZoneTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    // Copied into a string, because the pointer from getenv may become invalid once setenv
    // replaces the variable.
    if (had_tz_) old_tz_ = old;
    setenv("TZ", GetParam(), 1);
    // Makes the C library read the new TZ now; localtime_r is not required to do that itself.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so the flag decides
    // between restoring and removing the variable.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Passes the fields on unchecked, so a test can hand in a date such as 30 February and see how
  // Set normalises it.
  static DatetimeLx Make(int32_t kind, int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                         int64_t ms = 0) {
    DatetimeLx t(kind);
    t.Set(kind, y, mo, d, h, mi, s, ms);
    return t;
  }

  // Gives an expected instant that does not depend on TZ, since timegm reads the fields as UTC.
  // struct tm counts years from 1900 and months from 0, so January 2021 is stored as 121 and 0.
  static time_t UtcSeconds(int y, int mo, int d, int h, int mi, int s) {
    struct tm fields {};
    fields.tm_year = y - 1900;
    fields.tm_mon = mo - 1;
    fields.tm_mday = d;
    fields.tm_hour = h;
    fields.tm_min = mi;
    fields.tm_sec = s;
    return timegm(&fields);
  }

  bool had_tz_ = false;
  std::string old_tz_;
};

// Weekdays count from Sunday as 0, so Monday 1 February 2021 is 1. An `add` of 0 checks Set alone,
// without a call to AddSeconds.
struct FieldCase {
  const char* what;
  int32_t kind;
  int y, mo, d, h, mi, s;
  int64_t add;
  int want_y, want_mo, want_d, want_h, want_mi, want_s, want_wday;
};

TEST_P(DatetimeZoneTest, SetAndAddSecondsNormaliseTheFields) {
  const FieldCase cases[] = {
      {"a day after 31 January is 1 February", 1, 2021, 1, 31, 0, 0, 0, 86400, 2021, 2, 1, 0, 0, 0, 1},
      {"30 February 2021 is 2 March", 1, 2021, 2, 30, 0, 0, 0, 0, 2021, 3, 2, 0, 0, 0, 2},
      {"30 February 2024 is 1 March (leap year)", 1, 2024, 2, 30, 0, 0, 0, 0, 2024, 3, 1, 0, 0, 0, 5},
      {"UTC over midnight and year end", 2, 2021, 12, 31, 23, 59, 30, 45, 2022, 1, 1, 0, 0, 15, 6},
      {"UTC fields inside the local spring-forward gap", 2, 2021, 3, 28, 2, 30, 0, 0, 2021, 3, 28, 2,
       30, 0, 0},
      {"negative seconds go back over a month end", 1, 2021, 3, 1, 0, 0, 0, -1, 2021, 2, 28, 23, 59,
       59, 0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    DatetimeLx t = Make(c.kind, c.y, c.mo, c.d, c.h, c.mi, c.s, 250);
    ASSERT_TRUE(t.IsValid());
    if (c.add != 0) t.AddSeconds(c.add);
    ASSERT_TRUE(t.IsValid());
    EXPECT_EQ(t.GetYear(), c.want_y);
    EXPECT_EQ(t.GetMonth(), c.want_mo);
    EXPECT_EQ(t.GetDay(), c.want_d);
    EXPECT_EQ(t.GetHour(), c.want_h);
    EXPECT_EQ(t.GetMinute(), c.want_mi);
    EXPECT_EQ(t.GetSecond(), c.want_s);
    EXPECT_EQ(t.GetDayOfWeek(), c.want_wday);
    EXPECT_EQ(t.GetMilliseconds(), 250);
    EXPECT_EQ(t.GetKind(), c.kind);
    // UtcSeconds reads its fields as UTC, so it can predict the instant only for UTC points; a
    // local point's instant depends on the zone of the run.
    if (c.kind == DatetimeLx::kUtc) {
      EXPECT_EQ(t.GetTime(), UtcSeconds(c.want_y, c.want_mo, c.want_d, c.want_h, c.want_mi, c.want_s));
    }
  }
}

TEST_P(DatetimeZoneTest, AddingSecondsOverADstChangeMovesTheInstantByThatMuch) {
  for (int month : {3, 10}) {
    SCOPED_TRACE(month);
    // Noon on the day before Berlin changes its clocks. Adding 86400 seconds gives 13:00 on 28
    // March and 11:00 on 31 October there, but 12:00 in the UTC run, so the expected hour is asked
    // from localtime_r instead of being written down.
    DatetimeLx t = Make(DatetimeLx::kLocal, 2021, month, month == 3 ? 27 : 30, 12, 0, 0);
    const time_t before = t.GetTime();
    t.AddSeconds(86400);
    ASSERT_TRUE(t.IsValid());
    EXPECT_EQ(t.GetTime() - before, 86400);
    EXPECT_EQ(t.GetDay(), month == 3 ? 28 : 31);
    time_t seconds = t.GetTime();
    struct tm fields {};
    localtime_r(&seconds, &fields);
    EXPECT_EQ(t.GetHour(), fields.tm_hour);
  }
}

TEST_P(DatetimeZoneTest, UtcNoonShownLocallyWithTheOffsetOfThatDate) {
  for (int month : {1, 7}) {
    SCOPED_TRACE(month);
    DatetimeLx utc = Make(DatetimeLx::kUtc, 2021, month, 15, 12, 0, 0, 7);
    DatetimeLx local = utc.ToLocal();
    ASSERT_TRUE(local.IsValid());
    EXPECT_EQ(local.GetKind(), DatetimeLx::kLocal);
    time_t seconds = utc.GetTime();
    struct tm fields {};
    localtime_r(&seconds, &fields);
    // In Berlin the offset is 3600 seconds in January and 7200 in July, giving 13 and 14; the UTC
    // run gives 12. The formula fits only zones with whole-hour offsets that keep noon on the same
    // day.
    EXPECT_EQ(local.GetHour(), 12 + static_cast<int>(fields.tm_gmtoff / 3600));
    EXPECT_EQ(local.GetDay(), 15);
    EXPECT_EQ(local.GetMilliseconds(), 7);
    EXPECT_EQ(local.GetTime(), seconds);
    EXPECT_EQ(local.Compare(utc), 0);
    DatetimeLx back = local.ToUtc();
    EXPECT_EQ(back.GetKind(), DatetimeLx::kUtc);
    EXPECT_EQ(back.GetHour(), 12);
    EXPECT_EQ(back.GetTime(), seconds);
  }
}

TEST_P(DatetimeZoneTest, ConversionsInTheRepeatedAutumnHourKeepTheInstant) {
  // 00:30 and 01:30 UTC on 31 October 2021 are both 02:30 on a Berlin clock.
  for (int hour : {0, 1}) {
    SCOPED_TRACE(hour);
    DatetimeLx utc = Make(DatetimeLx::kUtc, 2021, 10, 31, hour, 30, 0);
    DatetimeLx local = utc.ToLocal();
    EXPECT_EQ(local.GetTime(), utc.GetTime());
    EXPECT_EQ(local.Compare(utc), 0);
    // The local fields are 02:30 for both values in Berlin, so they cannot say which pass of the
    // hour is meant. Getting 0 and 1 back shows that the conversion keeps that information.
    EXPECT_EQ(local.ToUtc().GetHour(), hour);
    // A minute later is a minute later, whichever pass of the hour it is.
    DatetimeLx later = local;
    later.AddSeconds(60);
    ASSERT_TRUE(later.IsValid());
    // Choosing the wrong pass while rebuilding the time would be off by an hour: the difference
    // would be 3660 or -3540 instead of 60.
    EXPECT_EQ(later.GetTime() - local.GetTime(), 60);
    EXPECT_EQ(later.GetMinute(), 31);
    EXPECT_EQ(later.GetHour(), local.GetHour());
  }
}

TEST_P(DatetimeZoneTest, ComparisonsAcrossKindsAndMilliseconds) {
  DatetimeLx utc = Make(DatetimeLx::kUtc, 2022, 6, 1, 8, 0, 0, 500);
  DatetimeLx local = utc.ToLocal();
  EXPECT_EQ(utc.Compare(local), 0);
  EXPECT_EQ(local.Compare(utc), 0);
  EXPECT_TRUE(utc.IsNotLater(local));

  // The same local second as `utc` but one millisecond later, 501 against 500, so only a
  // comparison that includes the milliseconds can tell them apart.
  DatetimeLx later = Make(DatetimeLx::kLocal, local.GetYear(), local.GetMonth(), local.GetDay(),
                          local.GetHour(), local.GetMinute(), local.GetSecond(), 501);
  EXPECT_EQ(later.Compare(utc), 1);
  EXPECT_EQ(utc.Compare(later), -1);
  EXPECT_TRUE(later.IsLater(utc));
  EXPECT_FALSE(utc.IsLater(later));

  // Points never given fields are invalid. IsLater is then true in both directions, even against a
  // valid point, and IsNotLater is false, so neither gives an order unless IsValid was checked
  // first.
  DatetimeLx invalid_a(DatetimeLx::kLocal), invalid_b(DatetimeLx::kUtc);
  EXPECT_TRUE(invalid_a.IsLater(invalid_b));
  EXPECT_TRUE(invalid_b.IsLater(invalid_a));
  EXPECT_FALSE(invalid_a.IsNotLater(invalid_b));
  EXPECT_FALSE(invalid_b.IsNotLater(invalid_a));
  EXPECT_TRUE(invalid_a.IsLater(utc));
  EXPECT_TRUE(utc.IsLater(invalid_a));
}

TEST_P(DatetimeZoneTest, GetDateIsLocalMidnightOfTheLocalDate) {
  // 23:30 UTC is already the next day on a Berlin clock.
  DatetimeLx utc = Make(DatetimeLx::kUtc, 2021, 1, 31, 23, 30, 0, 900);
  DatetimeLx local = utc.ToLocal();
  // Called on the UTC point, so the change to the local day happens inside GetDate: 23:30 becomes
  // 00:30 on 1 February in Berlin, while the UTC run stays on 31 January. Comparing with `local`
  // covers both.
  DatetimeLx date = utc.GetDate();
  EXPECT_EQ(date.GetKind(), DatetimeLx::kLocal);
  EXPECT_EQ(date.GetDay(), local.GetDay());
  EXPECT_EQ(date.GetMonth(), local.GetMonth());
  EXPECT_EQ(date.GetHour(), 0);
  EXPECT_EQ(date.GetMinute(), 0);
  EXPECT_EQ(date.GetSecond(), 0);
  EXPECT_EQ(date.GetMilliseconds(), 0);
}

TEST_P(DatetimeZoneTest, NowIsValidLocalAndCloseToTime) {
  DatetimeLx now = DatetimeLx::Now();
  ASSERT_TRUE(now.IsValid());
  EXPECT_EQ(now.GetKind(), DatetimeLx::kLocal);
  EXPECT_GE(now.GetMilliseconds(), 0);
  EXPECT_LT(now.GetMilliseconds(), 1000);
  // The two clock readings are separate, so a second may tick over between them; the tolerance of
  // 2 allows for that.
  EXPECT_LE(std::llabs(static_cast<long long>(now.GetTime() - time(nullptr))), 2);
}

TEST_P(DatetimeZoneTest, AnAdditionTheSecondsFieldCannotHoldInvalidatesThePoint) {
  // Cut down to 32 bits, either value would be 0, and the point would look valid and unchanged.
  // The addition must be refused instead.
  for (int64_t n : {int64_t{1} << 32, -(int64_t{1} << 32)}) {
    SCOPED_TRACE(n);
    DatetimeLx t = Make(DatetimeLx::kLocal, 2021, 5, 5, 10, 0, 0);
    t.AddSeconds(n);
    EXPECT_FALSE(t.IsValid());
  }
  // The largest addition the field holds still works.
  DatetimeLx t = Make(DatetimeLx::kUtc, 1970, 1, 1, 0, 0, 0);
  // The starting second is 0, so the sum is exactly INT32_MAX and just fits. It reaches 03:14:07
  // on 19 January 2038.
  t.AddSeconds(INT32_MAX);
  ASSERT_TRUE(t.IsValid());
  EXPECT_EQ(t.GetYear(), 2038);
  EXPECT_EQ(t.GetMonth(), 1);
  EXPECT_EQ(t.GetDay(), 19);
}

TEST_P(DatetimeZoneTest, MillisecondsAreCarriedNotNormalised) {
  // Nothing is carried into the seconds: 1500 stays 1500 and the second stays 0. Code that relies
  // on a value below 1000 has to ensure it when calling Set.
  DatetimeLx t = Make(DatetimeLx::kLocal, 2021, 5, 5, 10, 0, 0, 1500);
  EXPECT_EQ(t.GetMilliseconds(), 1500);
  EXPECT_EQ(t.GetSecond(), 0);
}

TEST_P(DatetimeZoneTest, ConvertingAnInvalidPointGivesAnInvalidPointOfTheTargetKind) {
  DatetimeLx invalid(DatetimeLx::kLocal);
  DatetimeLx utc = invalid.ToUtc();
  EXPECT_FALSE(utc.IsValid());
  EXPECT_EQ(utc.GetKind(), DatetimeLx::kUtc);
  DatetimeLx invalid_utc(DatetimeLx::kUtc);
  DatetimeLx local = invalid_utc.ToLocal();
  EXPECT_FALSE(local.IsValid());
  EXPECT_EQ(local.GetKind(), DatetimeLx::kLocal);
}

// Uses every operation that needs a valid point on invalid ones; the
// checks report and go on.
void UseInvalidPoints() {
  DatetimeLx local(DatetimeLx::kLocal), utc(DatetimeLx::kUtc);
  (void)local.GetDayOfWeek();
  (void)local.ToUtc();
  (void)utc.ToLocal();
  (void)local.GetDate();
  // Last: the rebuilt fields make the point valid again.
  local.AddSeconds(1);
}

TEST(DatetimeChecksDeathTest, EveryUseOfAnInvalidPointIsReportedWithItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test runs this body again in a new process, which must write
  // where this one reads.
  const char* inherited = std::getenv("DATETIME_CHECKS_DIR");
  // A writable array, because mkdtemp replaces the six X characters in place.
  char made[] = "/tmp/datetime-checks-XXXXXX";
  if (inherited == nullptr) {
    ASSERT_NE(mkdtemp(made), nullptr);
    setenv("DATETIME_CHECKS_DIR", made, 1);
  }
  const std::string dir = inherited ? inherited : made;
  const std::string log = dir + "/assert.log";
  // Set before the death test starts, since the child takes over the environment as it is at that
  // moment.
  setenv("CORVANE_SAFE_ASSERT", "log", 1);
  setenv("CORVANE_SAFE_ASSERT_LOGFILE", log.c_str(), 1);
  // The child ends here through _exit with code 0, which it reaches only if none of the failed
  // checks stops the process. What follows runs in the parent alone.
  EXPECT_EXIT((UseInvalidPoints(), _exit(0)), testing::ExitedWithCode(0), "");
  unsetenv("CORVANE_SAFE_ASSERT");
  unsetenv("CORVANE_SAFE_ASSERT_LOGFILE");
  unsetenv("DATETIME_CHECKS_DIR");
  std::ifstream in(log);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  // The file goes first because rmdir removes only an empty directory. Both are gone before the
  // checks, so a failed expectation leaves nothing behind.
  std::remove(log.c_str());
  rmdir(dir.c_str());
  const struct {
    const char* file;
    // Line of the assertion in the implementation file; edits that shift those lines need the
    // table below adjusted.
    int line;
  } sites[] = {{"datetime_lx", 203}, {"datetime_lx", 209}, {"datetime_lx", 215},
               {"datetime_lx", 221}, {"datetime_lx", 227}, {"datetime_lx", 233},
               {"datetime_lx", 239}, {"datetime_lx", 245}, {"datetime_lx", 275},
               {"datetime_lx", 297}, {"datetime_common", 69}};
  for (const auto& site : sites) {
    const std::string line = "Assertion failed: IsValid(), file core/common/time/" +
                             std::string(site.file) + ", line " + std::to_string(site.line) + "\n";
    EXPECT_NE(content.find(line), std::string::npos) << line << content;
  }
}

// Test names may not contain the slash of "Europe/Berlin", hence the name function. It calls every
// zone other than UTC "Berlin", so a third zone needs its own name or the names would clash.
INSTANTIATE_TEST_SUITE_P(Zones, DatetimeZoneTest, testing::Values("UTC", "Europe/Berlin"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "UTC" ? "Utc" : "Berlin";
                         });

}  // namespace
