// Trigger times against the calendar as date(1) and the zone database see
// it: every expected instant is the local time read by `date -d` in the
// same zone.
#include "schedule/linux/lib/trigger_times.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace {

using namespace Scheduler;

// Runs date(1) in a child process with TZ set only there, so the zone of the test itself does not
// change. If date fails, the exit status is reported and the number returned means nothing.
int64_t DateSeconds(const std::string& zone, const std::string& local) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = "/usr/bin/date",
                                                     .arguments = {"-d", local, "+%s"},
                                                     .environment = {"TZ=" + zone},
                                                     .capture_output = true});
  EXPECT_EQ(r.exit_status, 0) << local;
  return std::atoll(r.output.c_str());
}

// Without changes this is an enabled daily trigger at 10:00 with no begin date. A test row names
// only the fields in which it differs.
struct Trigger {
  uint8_t type = 0;
  uint8_t hour = 10, minute = 0;
  std::vector<std::pair<size_t, uint8_t>> extra{};  // byte offset, value
  TaskDate begin{};
  uint32_t flags = TASK_FLAG_ENABLED | TASK_FLAG_TIME;
  uint32_t flags_ex = 0;
};

task_parameters Make(const Trigger& t) {
  task_parameters p;
  std::memset(&p, 0, sizeof p);
  p.Flags = t.flags;
  p.FlagsEx = t.flags_ex;
  p.Type = t.type;
  p.Time = {0, t.minute, t.hour};
  p.Begin = t.begin;
  // Offsets that are not named keep the 0 from memset. In the masks below a 0 bit allows its day,
  // week or month, so an untouched mask excludes nothing.
  for (auto [at, value] : t.extra) p.Extra[at] = value;
  return p;
}

// Lowest byte first: 0x3FFFFFFF at offset 0 becomes FF, FF, FF, 3F at the offsets 0 to 3.
std::vector<std::pair<size_t, uint8_t>> U32At(size_t at, uint32_t v) {
  return {{at, uint8_t(v)}, {at + 1, uint8_t(v >> 8)}, {at + 2, uint8_t(v >> 16)}, {at + 3, uint8_t(v >> 24)}};
}

// The year is split into two bytes, the low one first: 2024 is 0x07E8 and is stored as E8, 07.
TaskDate Date(int day, int month, int year) { return TaskDate{uint8_t(day), uint8_t(month), {uint8_t(year), uint8_t(year >> 8)}}; }

// The first `count` starts after `from` (each asked strictly after the
// previous one).
std::vector<int64_t> Starts(const task_parameters& task, int64_t from, size_t count) {
  std::vector<int64_t> out;
  // none is never set and stands for a search without an upper end.
  SchedulerTime at, none;
  at.SetSeconds(from);
  for (size_t i = 0; i < count; ++i) {
    SchedulerTime next;
    NextTriggerTime(task, at, none, true, next);
    // Leaves the list shorter than count, so a missing start shows up as a difference in the
    // comparison, and an empty list means that no start is left.
    if (!next.IsValid()) break;
    out.push_back(next.Seconds());
    // Each start found is the lower bound of the next search. If a start at exactly that instant
    // were returned again, the list would repeat it and the comparison would fail.
    at = next;
  }
  return out;
}

class InZone : public ::testing::Test {
 protected:
  // Has to be called before Local() or Starts(): it sets the zone for the code under test and
  // keeps its name for date(1), so that both sides reckon in the same one.
  void Use(const std::string& zone) {
    zone_ = zone;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
  std::vector<int64_t> Local(const std::vector<std::string>& times) {
    std::vector<int64_t> out;
    for (const std::string& t : times) out.push_back(DateSeconds(zone_, t));
    return out;
  }
  std::string zone_;
};

// In Berlin only 23 hours lie between 10:00 on 30 March and 10:00 on 31 March 2024, and 25 hours
// between 26 and 27 October. Adding 86400 s for each day would miss the expected start by an hour
// in either direction.
TEST_F(InZone, DailyStartsKeepTheirClockTimeAcrossBothChanges) {
  struct Case {
    const char* zone;
    const char* from;
    std::vector<std::string> expected;
  } cases[] = {
      {"Europe/Berlin", "2024-03-29 12:00", {"2024-03-30 10:00", "2024-03-31 10:00", "2024-04-01 10:00"}},
      {"Europe/Berlin", "2024-10-25 12:00", {"2024-10-26 10:00", "2024-10-27 10:00", "2024-10-28 10:00"}},
      {"America/New_York", "2024-03-08 12:00", {"2024-03-09 10:00", "2024-03-10 10:00", "2024-03-11 10:00"}},
      {"America/New_York", "2024-11-01 12:00", {"2024-11-02 10:00", "2024-11-03 10:00", "2024-11-04 10:00"}},
  };
  for (const Case& c : cases) {
    Use(c.zone);
    EXPECT_EQ(Starts(Make({}), DateSeconds(c.zone, c.from), 3), Local(c.expected)) << c.zone << " " << c.from;
  }
}

TEST_F(InZone, EveryTwoDaysFromTheFirstOfMarchAcrossSpring) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    Use(zone);
    Trigger t;
    t.extra = {{0, 1}};  // n - 1
    t.begin = Date(1, 3, 2024);
    std::vector<std::string> expected;
    // The odd days from 1 to 31 March give 16 starts. Two days after the 31st is 2 April, so the
    // count runs on across the end of the month instead of starting again on the 1st.
    for (int day = 1; day <= 31; day += 2) expected.push_back("2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 10:00");
    expected.push_back("2024-04-02 10:00");
    EXPECT_EQ(Starts(Make(t), DateSeconds(zone, "2024-02-20 00:00"), expected.size()), Local(expected)) << zone;
  }
}

TEST_F(InZone, TimesThatDoNotExistOrExistTwice) {
  struct Case {
    const char* zone;
    uint8_t hour, minute;
    const char* from;
    const char* expected;  // as date reads it
  } cases[] = {
      // The skipped hour: the instant mktime makes of 02:30, which is 03:30.
      {"Europe/Berlin", 2, 30, "2024-03-30 12:00", "2024-03-31 03:30"},
      {"America/New_York", 2, 30, "2024-03-09 12:00", "2024-03-10 03:30"},
      // The doubled hour, resolved as date resolves it.
      {"Europe/Berlin", 2, 30, "2024-10-26 12:00", "2024-10-27 02:30"},
      {"America/New_York", 1, 30, "2024-11-02 12:00", "2024-11-03 01:30"},
  };
  for (const Case& c : cases) {
    Use(c.zone);
    Trigger t;
    t.hour = c.hour;
    t.minute = c.minute;
    std::vector<int64_t> got = Starts(Make(t), DateSeconds(c.zone, c.from), 1);
    // Compared as lists, so that a start that was not found is reported as a difference instead of
    // being read from an empty vector.
    EXPECT_EQ(got, Local({c.expected})) << c.zone << " " << c.expected;
  }
}

// A set bit excludes. In type 2, bit 0 is the 1st, bit 30 the 31st and bit 31 the last day of the
// month. 0x3FFFFFFF leaves the top two open, which gives 31 January and 29 February; 0xBFFFFFFF
// leaves only bit 30, so months without a 31st are passed over.
TEST_F(InZone, MonthlyAndWeeklyMasks) {
  Use("Europe/Berlin");
  struct Case {
    // A constructor rather than aggregate initialisation: GCC 12 warns
    // about the clean-up paths of an array of half-built aggregates.
    Case(const char* name, Trigger trigger, const char* from, std::vector<std::string> expected)
        : name(name), trigger(std::move(trigger)), from(from), expected(std::move(expected)) {}
    const char* name;
    // Weekday masks begin with Sunday at bit 0: 0x3E excludes Monday to Friday, and 0x7E leaves
    // only Sunday. In the week masks 0xEF opens the last week and 0xFE the first. Day steps are
    // stored as n - 1, so 4 means every 5th day and 9 every 10th.
    Trigger trigger;
    // Noon is past the 10:00 trigger, so that day itself is out: 6 May 2024 is a first Monday, and
    // yet the first start expected in that row is 3 June.
    const char* from;
    std::vector<std::string> expected;
  } cases[] = {
      {"day 31 or the last day", {.type = 2, .extra = U32At(0, 0x3FFFFFFF)}, "2024-01-01 00:00",
       {"2024-01-31 10:00", "2024-02-29 10:00", "2024-03-31 10:00", "2024-04-30 10:00"}},
      {"the last day of February 2100", {.type = 2, .extra = U32At(0, 0x3FFFFFFF)}, "2100-02-01 00:00",
       {"2100-02-28 10:00", "2100-03-31 10:00"}},
      {"only 31sts", {.type = 2, .extra = U32At(0, 0xBFFFFFFF)}, "2024-01-01 00:00",
       {"2024-01-31 10:00", "2024-03-31 10:00", "2024-05-31 10:00", "2024-07-31 10:00"}},
      {"last Sundays", {.type = 3, .extra = {{0, 0x7E}, {1, 0xEF}}}, "2024-01-01 00:00",
       {"2024-01-28 10:00", "2024-02-25 10:00", "2024-03-31 10:00", "2024-04-28 10:00"}},
      {"weekly from a Friday to the Saturday", {.type = 1, .extra = {{2, 0x3E}}}, "2024-05-03 12:00",
       {"2024-05-04 10:00", "2024-05-05 10:00", "2024-05-11 10:00"}},
      {"variant 4: multiples of 5", {.type = 4, .extra = {{4, 4}, {9, 0}}}, "2024-05-06 12:00",
       {"2024-05-10 10:00", "2024-05-15 10:00", "2024-05-20 10:00", "2024-05-25 10:00", "2024-05-30 10:00",
        "2024-06-05 10:00"}},
      {"variant 3: the 10th and the 20th",
       {.type = 4, .extra = [] {
          // Clears the bits 9 and 19, for the 10th and the 20th, in a mask that otherwise excludes
          // every day. It fills the offsets 4 to 7, so the entry for offset 9 is added separately.
          auto e = U32At(4, 0xFFFFFFFF & ~((1u << 9) | (1u << 19)));
          e.push_back({9, 2});
          return e;
        }()},
       "2024-05-06 12:00", {"2024-05-10 10:00", "2024-05-20 10:00", "2024-06-10 10:00"}},
      {"variant 2: first Mondays", {.type = 4, .extra = {{4, 0x7D}, {8, 0xFE}, {9, 6}}}, "2024-05-06 12:00",
       {"2024-06-03 10:00", "2024-07-01 10:00", "2024-08-05 10:00"}},
      {"variant 1: every tenth of March",
       {.type = 4, .extra = {{0, uint8_t(0xFFB)}, {1, 0x0F}, {4, 9}, {9, 1}}}, "2024-05-06 12:00",
       {"2025-03-10 10:00", "2025-03-20 10:00", "2025-03-30 10:00", "2026-03-10 10:00"}},
      {"a start in 2040", {.begin = Date(1, 1, 2040)}, "2039-12-31 12:00", {"2040-01-01 10:00", "2040-01-02 10:00"}},
  };
  for (const Case& c : cases) {
    // The number of starts asked for is the number expected, so each row can be as long as its
    // pattern needs.
    EXPECT_EQ(Starts(Make(c.trigger), DateSeconds(zone_, c.from), c.expected.size()), Local(c.expected)) << c.name;
  }
}

TEST_F(InZone, NothingLeftOrNotAllowed) {
  Use("Europe/Berlin");
  const int64_t from = DateSeconds(zone_, "2024-05-06 12:00");
  struct Case {
    const char* name;
    // 0x7F covers all seven weekdays, and FF with 0F all twelve months. Such triggers can never
    // match, so the search has to give up by itself and return an invalid time.
    Trigger trigger;
  } cases[] = {
      {"every week day excluded", {.type = 1, .extra = {{2, 0x7F}}}},
      {"every day excluded", {.type = 2, .extra = U32At(0, 0xFFFFFFFF)}},
      {"every month excluded", {.type = 2, .extra = {{4, 0xFF}, {5, 0x0F}}}},
      {"every week block excluded", {.type = 3, .extra = {{1, 0xFF}}}},
      {"variant 4 without a day step", {.type = 4, .extra = U32At(4, 0xFFFFFFFF)}},
      {"disabled", {.flags = TASK_FLAG_TIME}},
      {"once and executed", {.flags = TASK_FLAG_ENABLED | TASK_FLAG_TIME | TASK_FLAG_ONCE | TASK_FLAG_EXECUTED}},
      {"no time trigger", {.flags = TASK_FLAG_ENABLED}},
  };
  for (const Case& c : cases) EXPECT_TRUE(Starts(Make(c.trigger), from, 1).empty()) << c.name;

  // Once, not yet executed: a start while idle, none while it runs.
  task_parameters once = Make({.flags = TASK_FLAG_ENABLED | TASK_FLAG_TIME | TASK_FLAG_ONCE});
  EXPECT_EQ(Starts(once, from, 1).size(), 1u);
  // Only the state changes between the two calls, so the missing start is due to the running task
  // and not to the ONCE flag.
  once.ReadOnly.State = STATE_RUNNING;
  EXPECT_TRUE(Starts(once, from, 1).empty());
}

TEST_F(InZone, TheMinuteJustPassedAndTheUtcForm) {
  Use("Europe/Berlin");
  task_parameters daily = Make({});
  SchedulerTime from, to, next;
  from.SetSeconds(DateSeconds(zone_, "2024-05-06 09:59:40"));
  to.SetSeconds(DateSeconds(zone_, "2024-05-06 10:00:40"));
  // With an upper end given, the search covers just this one minute; 10:00:00 lies 20 s after its
  // beginning.
  NextTriggerTime(daily, from, to, true, next);
  EXPECT_EQ(next.Seconds(), DateSeconds(zone_, "2024-05-06 10:00"));
  from.SetSeconds(DateSeconds(zone_, "2024-05-06 10:01"));
  SchedulerTime none;
  // next still holds the result of the first search and has to be replaced by the start on the
  // following day.
  NextTriggerTime(daily, from, none, true, next);
  EXPECT_EQ(next.Seconds(), DateSeconds(zone_, "2024-05-07 10:00"));
  // With FlagsEx 0x40 the time of day is UTC.
  task_parameters utc = Make({.flags_ex = 0x40});
  from.SetSeconds(DateSeconds(zone_, "2024-05-06 07:30"));
  NextTriggerTime(utc, from, none, true, next);
  EXPECT_TRUE(next.IsValid());
  // 10:00 UTC is 12:00 in Berlin in May. Had the time been taken as local, the result would be
  // 08:00 UTC, two hours earlier.
  EXPECT_EQ(next.Seconds(), DateSeconds("UTC", "2024-05-06 10:00"));
}

// A stamp of the record at the local time of `seconds`.
TaskStamp StampAt(int64_t seconds) {
  // Breaks the instant down in the zone of the process, so Use() has to come first.
  time_t t = static_cast<time_t>(seconds);
  struct tm f {};
  ::localtime_r(&t, &f);
  const int year = f.tm_year + 1900;
  return TaskStamp{{uint8_t(f.tm_sec), uint8_t(f.tm_min), uint8_t(f.tm_hour)},
                   {uint8_t(f.tm_mday), uint8_t(f.tm_mon + 1), {uint8_t(year), uint8_t(year >> 8)}},
                   0};
}

// Repetition within the day (TimeInterval up to EndTime) and after the
// last successful run (RepeatInterval while RepeatCount is below
// RepeatLimit).
TEST_F(InZone, RepetitionsWithinTheDayAndAfterASuccess) {
  Use("Europe/Berlin");
  constexpr uint32_t kTimeTask = TASK_FLAG_ENABLED | TASK_FLAG_TIME;
  // Rows without TASK_FLAG_TIME have no daily start to fall back on, so their result comes from
  // the repetition alone. With a limit of 3 a count of 2 still allows a start, at 12:00 plus 600
  // s, and a count of 3 does not.
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t time_interval;
    uint32_t repeat_interval, repeat_limit, repeat_count;
    const char* success;   // the last successful run, or none
    const char* from;
    const char* expected;  // none: no start
  } cases[] = {
      {"hourly from 10:00 to 14:00, at 11:30", kTimeTask, 3600, 0, 0, 0, nullptr, "2024-05-06 11:30",
       "2024-05-06 12:00"},
      {"hourly, at 13:30: the last one, 14:00", kTimeTask, 3600, 0, 0, 0, nullptr, "2024-05-06 13:30",
       "2024-05-06 14:00"},
      {"hourly, at 14:30: the next day's first", kTimeTask, 3600, 0, 0, 0, nullptr, "2024-05-06 14:30",
       "2024-05-07 10:00"},
      {"every 600 s after a success at 12:00", TASK_FLAG_ENABLED, 0, 600, 3, 0, "2024-05-06 12:00",
       "2024-05-06 12:05", "2024-05-06 12:10"},
      {"the repetition before the next daily start", kTimeTask, 0, 600, 3, 2, "2024-05-06 12:00",
       "2024-05-06 12:05", "2024-05-06 12:10"},
      {"RepeatCount at RepeatLimit", TASK_FLAG_ENABLED, 0, 600, 3, 3, "2024-05-06 12:00", "2024-05-06 12:05",
       nullptr},
      {"no success to repeat after", TASK_FLAG_ENABLED, 0, 600, 3, 0, nullptr, "2024-05-06 12:05", nullptr},
  };
  for (const Case& c : cases) {
    task_parameters task = Make({.flags = c.flags});
    task.TimeInterval = c.time_interval;
    // 14:00, which still counts as a start itself: from 13:30 the hourly row gets 14:00, and from
    // 14:30 it gets 10:00 on the next day.
    task.EndTime = {0, 0, 14};
    task.RepeatInterval = c.repeat_interval;
    task.RepeatLimit = c.repeat_limit;
    task.RepeatCount = c.repeat_count;
    if (c.success) {
      task.ReadOnly.PreviousSuccessful.Run = StampAt(DateSeconds(zone_, c.success));
      // Run and Exit are the same, so the expected time does not depend on which of the two the
      // interval is counted from.
      task.ReadOnly.PreviousSuccessful.Exit = task.ReadOnly.PreviousSuccessful.Run;
    }
    SchedulerTime from, none, next;
    from.SetSeconds(DateSeconds(zone_, c.from));
    NextTriggerTime(task, from, none, true, next);
    if (c.expected == nullptr) {
      EXPECT_FALSE(next.IsValid()) << c.name << ": " << next.Seconds();
    } else {
      // Ends the test if there is no start, so that the seconds of an invalid time are not
      // compared.
      ASSERT_TRUE(next.IsValid()) << c.name;
      EXPECT_EQ(next.Seconds(), DateSeconds(zone_, c.expected)) << c.name;
    }
  }
}

TEST(TaskFlagsTest, NamesFromTheHighestBit) {
  // The bits 31, 4 and 0 are set, and the names come in that order with one space between them.
  EXPECT_EQ(TaskFlagsToString(0x80000011), "LOCAL_SYSTEM TIME ENABLED");
  EXPECT_EQ(TaskFlagsToString(0), "");
  // 0x8000000 has seven digits and is bit 27, not the bit 31 of the first check.
  EXPECT_EQ(TaskFlagsToString(0x8000000 | 0x4), "ONCE_DAY_RUN ONCE");
}

}  // namespace
