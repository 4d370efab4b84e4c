// One-time starts through cron with the scheduler's clock standing still:
// far enough ahead they become a crontab line only, too close they also
// start the wrapper at once.
#include "schedule/linux/lib/cron_schedule.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include "schedule/linux/lib/wrapper_command.h"
#include "schedule/linux/lib/tests/sched_sandbox_util.h"
#include "tests/standins/standins.h"

namespace {

using namespace Scheduler;
using namespace SchedSandbox;

std::chrono::system_clock::time_point MayAfternoon() {
  // 2024-05-06 14:30:10 in Berlin.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1714998610));
}

// The stand-in's processes for `task` (it may still sleep out a delay).
void EndWrapperRuns(uint32_t task) {
  // A wrapper started with `-w 30` would otherwise outlive its case and could still act during the
  // next ones.
  for (pid_t pid : WrapperPids(task)) ::kill(pid, SIGKILL);
}

// One entry for each call, in the order of the trace, holding the arguments only.
std::vector<std::vector<std::string>> WrapperCalls() {
  std::vector<std::vector<std::string>> calls;
  for (const Standins::Call& call : Standins::ReadTrace("schedwrapper")) calls.push_back(call.arguments);
  return calls;
}

// The direct start runs in the background, so its trace may come late. This polls for about 5
// seconds at most and returns what is there; a call that never came shows as a failed comparison
// and not as a hang.
std::vector<std::vector<std::string>> WaitForCalls(size_t count) {
  for (int i = 0; i < 250 && WrapperCalls().size() < count; ++i) ::usleep(20000);
  return WrapperCalls();
}

class CronScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture rewrites root's crontab and must stop here, before the first change, when it
    // runs outside the sandbox.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    SetClockForTesting(MayAfternoon);
    ASSERT_FALSE(Standins::Install("schedwrapper", kWrapper).empty());
    Drop("root");
    ::truncate((Standins::kRoot + "/trace").c_str(), 0);
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    ::unsetenv("TZ");
    ::tzset();
    Drop("root");
  }
};

// The crontab is not emptied between the cases, so each listing must hold all the lines so far, in
// order. 120 seconds after 14:30:10 is 14:32:10, hence "32 14". 366 days later is 7 May, since the
// leap day of 2024 is already past. At 30 seconds the minute 14:30 has already begun, so cron
// would miss it and the wrapper is started directly as well.
TEST_F(CronScheduleTest, DelaysBecomeOneTimeLines) {
  struct Case {
    const char* name;
    uint32_t task;
    uint32_t delay;
    std::string fields;
    std::vector<std::vector<std::string>> direct;  // wrapper calls at once
  } cases[] = {
      {"two minutes ahead: cron alone", 11, 120, "32 14 6 5 *", {}},
      {"a year ahead", 12, 366 * 86400, "30 14 7 5 *", {}},
      {"30 s ahead: run now as well", 13, 30, "30 14 6 5 *", {{"-m", "delay", "-i", "13", "-w", "30"}}},
      {"no delay: run now, no -w", 14, 0, "30 14 6 5 *", {{"-m", "delay", "-i", "14"}}},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::truncate((Standins::kRoot + "/trace").c_str(), 0);
    EXPECT_EQ(Schedule("root", c.task, kModeDelay, c.delay), 0u);
    lines.push_back(c.fields + " " + kWrapper + " -m delay -i " + std::to_string(c.task) + "\n");
    std::string expected = kStart;
    for (const std::string& l : lines) expected += l;
    EXPECT_EQ(Listing("root"), expected + kEnd);
    if (c.direct.empty()) {
      ::usleep(200000);
      // That no call came can only be shown after a pause long enough for a wrong one to appear.
      EXPECT_TRUE(WrapperCalls().empty());
    } else {
      EXPECT_EQ(WaitForCalls(c.direct.size()), c.direct);
    }
    EndWrapperRuns(c.task);
  }
  std::vector<std::string> log = LogLines("schedule_sandbox_tests", ::getpid());
  EXPECT_TRUE(AnyLineHas(log, "PShed:Schedule:Running cronwrapper directly, without help of cron"));
  EXPECT_TRUE(AnyLineHas(log, "): Run command '" + kWrapper + " -m delay -i 13 -w 30 &' directly"));
  EXPECT_TRUE(AnyLineHas(log, "): Run command '" + kWrapper + " -m delay -i 14 &' directly"));
  // 13 is not a known mode and is refused with 15017.
  EXPECT_EQ(Schedule("root", 15, 13, 120), 15017u);
}

// The clock stands still, so the limits are exact. The one time object moves from a second ago to
// 59 and then 60 seconds ahead: the past gives 15016, 59 seconds are still too close with 15015,
// and 60 are enough. A time never set gives 15014.
TEST_F(CronScheduleTest, CronTimeChecks) {
  SchedulerTime t;
  EXPECT_EQ(CheckValidCronTime(t), 15014u);
  t.SetNow();
  t.AddSeconds(-1);
  EXPECT_EQ(CheckValidCronTime(t), 15016u);
  t.AddSeconds(60);
  EXPECT_EQ(CheckValidCronTime(t), 15015u);
  t.AddSeconds(1);
  EXPECT_EQ(CheckValidCronTime(t), 0u);
}

TEST_F(CronScheduleTest, DirectRunsWaitingOrNot) {
  WrapperCommand command(21, kModeRun, "77");
  EXPECT_EQ(command.RunWait(0), 0u);
  EXPECT_EQ(WrapperCalls(), (std::vector<std::vector<std::string>>{{"-m", "run", "-i", "21", "-s", "77"}}));
  // The wrapper's own exit status does not come through: 3 is reported as 127, the same as a
  // wrapper that is missing.
  Standins::SetAnswer("schedwrapper", {.output = "", .error_output = "", .status = 3});
  EXPECT_EQ(command.RunWait(0), 127u);
  EXPECT_EQ(WrapperCommand(21, 13).RunWait(0), 15017u);
  Standins::SetAnswer("schedwrapper", {});
  ::unlink(kWrapper.c_str());
  // With the program gone even the call that does not wait reports a failure. SetUp installs it
  // again for the next test.
  EXPECT_EQ(command.RunNoWait(0), 127u);
  EXPECT_EQ(command.RunWait(0), 127u);
}

}  // namespace
