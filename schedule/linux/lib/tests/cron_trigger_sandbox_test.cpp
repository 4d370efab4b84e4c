// Crontab lines from triggers: the field forms of each kind, starts too
// close for cron, and a year of random triggers whose every start the
// generated line matches by python3-croniter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/trigger_times.h"
#include "schedule/linux/lib/wrapper_command.h"
#include "schedule/linux/lib/tests/sched_sandbox_util.h"

namespace {

using namespace Scheduler;
using namespace SchedSandbox;

// The clock hook is a plain function without state, so the time it reports lives in a global that
// a test can move.
int64_t g_now = 0;
std::chrono::system_clock::time_point Held() { return std::chrono::system_clock::time_point(std::chrono::seconds(g_now)); }

// Everything not set here is zero, including the masks in Extra. A set bit in those masks excludes
// a day or month, so a fresh trigger excludes none.
task_parameters Trigger(uint8_t type, uint8_t hour, uint8_t minute) {
  task_parameters t;
  std::memset(&t, 0, sizeof t);
  t.Flags = TASK_FLAG_ENABLED | TASK_FLAG_TIME;
  t.Type = type;
  t.Time = {0, minute, hour};
  return t;
}

// Copies bytes, because the offsets into Extra need not be aligned for the type.
void SetU32(task_parameters& t, size_t at, uint32_t v) { std::memcpy(t.Extra + at, &v, 4); }
void SetU16(task_parameters& t, size_t at, uint16_t v) { std::memcpy(t.Extra + at, &v, 2); }

// The schedule part of a line with its trailing space, which is why the expected fields end in
// one. A line without the wrapper comes back whole.
std::string Fields(const std::string& line) {
  size_t at = line.find(kWrapper);
  return at == std::string::npos ? line : line.substr(0, at);
}

class CronTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    g_now = 1714998610;  // 2024-05-06 12:30:10 UTC, a Monday
    SetClockForTesting(Held);
    Drop("root");
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    ::unsetenv("TZ");
    ::tzset();
    Drop("root");
  }
};

// Each case is turned into a line for a start on the next day. The fields must cover all starts of
// the trigger but may match more minutes or days than it has, where cron has no exact form.
TEST_F(CronTriggerTest, FieldsOfEachKind) {
  struct Case {
    const char* name;
    task_parameters trigger;
    std::string fields;
  };
  std::vector<Case> cases;
  {
    task_parameters t = Trigger(1, 9, 5);
    // Written as the days wanted and then inverted, since set bits exclude. Bits 1 and 5 stay
    // clear, for Monday and Friday; the mask keeps the seven bits in use.
    t.Extra[2] = uint8_t(~((1u << 1) | (1u << 5)) & 0x7F);
    cases.push_back({"weekly on Monday and Friday", t, "5 9 * * 1,5 "});
  }
  {
    task_parameters t = Trigger(2, 9, 5);
    // Bit 0 is day 1 and bit 14 is day 15. In the month mask below, bit 0 is January and bit 6 is
    // July.
    SetU32(t, 0, ~((1u << 0) | (1u << 14)));
    SetU16(t, 4, uint16_t(~((1u << 0) | (1u << 6)) & 0xFFF));
    cases.push_back({"monthly on the 1st and 15th of January and July", t, "5 9 1,15 1,7 * "});
  }
  {
    task_parameters t = Trigger(2, 9, 5);
    // Bits 0 to 29 exclude days 1 to 30. The last day of a month can be any from the 28th to the
    // 31st, so the line names all four.
    SetU32(t, 0, 0x3FFFFFFF);
    // A mask with no bit set names every value.
    cases.push_back({"day 31 or the last day", t, "5 9 28,29,30,31 1,2,3,4,5,6,7,8,9,10,11,12 * "});
  }
  {
    task_parameters t = Trigger(0, 9, 5);
    // A whole number of hours keeps the minute and names every hour, so the two-hour trigger gets
    // a line that fires hourly. 900 seconds does not fit the hour, and the line names every
    // minute.
    t.TimeInterval = 7200;
    cases.push_back({"every two hours", t, "5 * * * * "});
    t.TimeInterval = 900;
    cases.push_back({"every quarter of an hour", t, "* * * * * "});
  }
  {
    task_parameters t = Trigger(3, 9, 5);
    // For this kind the month mask lies at offset 2; only bit 0, January, is clear. The week days
    // do not appear in the line.
    SetU16(t, 2, 0xFFE);
    cases.push_back({"monthly by week days in January", t, "5 9 * 1 * "});
  }
  for (const Case& c : cases) {
    SchedulerTime at;
    at.SetSeconds(g_now + 86400);
    // Keeps the date of `at` and takes the time of day from the trigger, here 7 May at 09:05.
    at = DayAt(at, c.trigger.Time);
    std::string line;
    ASSERT_EQ(WrapperCommand(3, kModeCron).CreateCronEntry(at, c.trigger, line), 0u) << c.name;
    EXPECT_EQ(Fields(line), c.fields) << c.name;
    EXPECT_TRUE(CrontabAccepts(line)) << c.name;
  }
  // The monthly variants name the start's month.
  task_parameters variant = Trigger(4, 9, 5);
  SchedulerTime june;
  june.SetSeconds(1717232700);  // 2024-06-01 09:05 UTC
  std::string line;
  ASSERT_EQ(WrapperCommand(3, kModeCron).CreateCronEntry(june, variant, line), 0u);
  EXPECT_EQ(Fields(line), "5 9 * 6 * ");
  // An unknown kind has no line.
  task_parameters unknown = Trigger(5, 9, 5);
  line = "untouched";
  // On failure the output must keep its old content, so it is filled beforehand.
  EXPECT_EQ(WrapperCommand(3, kModeCron).CreateCronEntry(june, unknown, line), 87u);
  EXPECT_EQ(line, "untouched");
  EXPECT_EQ(Schedule("root", 3, unknown), 87u);
  EXPECT_EQ(Listing("root"), "<none>");
}

TEST_F(CronTriggerTest, ScheduleModifyAndTheStartTooClose) {
  // Due at 12:30:40, 30 s away: cron cannot take it, the next day's can.
  task_parameters daily = Trigger(0, 12, 30);
  // Puts the clock at 12:29:40, so the start at 12:30:00 is 20 seconds away and below the 60 that
  // cron needs. The line is still written, since it fits the following days as well.
  g_now = 1714998610 - 30;
  EXPECT_EQ(Schedule("root", 6, daily), 0u);
  EXPECT_EQ(Listing("root"), kStart + "30 12 * * * " + kWrapper + " -m cron -i 6\n" + kEnd);
  std::vector<std::string> log = LogLines("schedule_sandbox_tests", ::getpid());
  EXPECT_TRUE(AnyLineHas(log, "PShed:Schedule:Impossible to schedule task at 5:6 12:30 Wday=1. Too early for cron."));
  // A trigger that has ended gives 15014 and no line.
  task_parameters ended = Trigger(0, 8, 0);
  // The year is stored in two bytes, low byte first: 2001 is 0x07D1, so 0xD1 and then 0x07.
  ended.End = {1, 1, {uint8_t(2001 & 0xFF), uint8_t(2001 >> 8)}};
  EXPECT_EQ(Schedule("root", 7, ended), 15014u);
  // Without TIME, ModifySchedule removes every line of the task.
  EXPECT_EQ(Schedule("root", 6, kModeRetry, 3600), 0u);
  task_parameters off = daily;
  // By now the task has a daily line and a retry line. Both must go, and only the empty block
  // between the markers stays.
  off.Flags = TASK_FLAG_ENABLED;
  EXPECT_EQ(ModifySchedule("root", 6, off), 0u);
  EXPECT_EQ(Listing("root"), kStart + kEnd);
}

// Checks one direction only: each start that NextTriggerTime finds must be matched by the line,
// while extra matches of the line are not looked for. The fixed seed gives the same triggers in
// every run, so a failure can be repeated.
TEST_F(CronTriggerTest, AYearOfRandomTriggersMatchTheirLines) {
  std::mt19937 random(20240506);
  std::ostringstream checks;
  int starts = 0;
  for (int n = 0; n < 60; ++n) {
    uint8_t type = 1 + (random() % 2);
    task_parameters t = Trigger(type, uint8_t(random() % 24), uint8_t(random() % 60));
    if (type == 1) {
      t.Extra[2] = uint8_t(random() & 0x7F);
      // A mask that excludes all seven days would leave no start; 0x3F lets Saturday in.
      if (t.Extra[2] == 0x7F) t.Extra[2] = 0x3F;
    } else {
      uint32_t days = static_cast<uint32_t>(random()) | (random() & 1 ? 0x80000000u : 0);
      // With bits 0 to 30 set no numbered day would be left, so day 1 is allowed again.
      if ((days & 0x7FFFFFFF) == 0x7FFFFFFF) days &= ~1u;
      SetU32(t, 0, days);
      // In about half of the cases the months from May to December are excluded, so that the short
      // months carry more of the starts. If that leaves no month at all, the next line lets
      // January in.
      SetU16(t, 4, uint16_t(random() & 0xFFF) | (random() % 2 ? 0 : 0xFF0));
      if ((t.Extra[4] | (t.Extra[5] << 8)) == 0xFFF) t.Extra[4] &= 0xFE;
    }
    SchedulerTime from, none, next;
    from.SetSeconds(g_now);
    NextTriggerTime(t, from, none, true, next);
    // Some mixes have no start, such as the 30th in February only, and are passed over.
    if (!next.IsValid()) continue;
    std::string line;
    ASSERT_EQ(WrapperCommand(1, kModeCron).CreateCronEntry(next, t, line), 0u);
    std::string expression = Fields(line);
    // Drops the trailing space so that just the five fields go to the checker.
    expression.pop_back();
    for (int i = 0; i < 400 && next.IsValid() && next.Seconds() < g_now + 366 * 86400; ++i) {
      checks << expression << "\t" << next.Seconds() << "\n";
      ++starts;
      // A copy, because the call below takes the old start as input and writes the new one to
      // `next`.
      SchedulerTime after = next;
      NextTriggerTime(t, after, none, true, next);
    }
  }
  // Guards against a test that passes because hardly any trigger gave a start.
  ASSERT_GT(starts, 1000);
  const std::string script =
      "import sys, datetime\n"
      "from croniter import croniter\n"
      "bad = 0\n"
      "for row in sys.stdin:\n"
      "    expr, when = row.rstrip('\\n').split('\\t')\n"
      "    at = datetime.datetime.utcfromtimestamp(int(when))\n"
      "    if not croniter.match(expr, at):\n"
      "        bad += 1\n"
      "        if bad < 5: print(expr, at)\n"
      "print('unmatched', bad)\n";
  // All rows go to one process through its input. The script ends with 0 even when rows do not
  // match, so the printed count decides and the exit status shows only that it ran.
  LinuxEx::RunProgramResult r = RunTool("/usr/bin/python3", {"-c", script}, checks.str());
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  EXPECT_NE(r.output.find("unmatched 0\n"), std::string::npos) << r.output;
}

}  // namespace
