// Wrapper command lines: parsing what a crontab holds and building what it
// should hold. In the sandbox: the scheduler's log reads its settings from
// the registry, and opening the registry makes /etc/Corvane.
#include "schedule/linux/lib/wrapper_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Scheduler;

const std::string kWrapper = "/usr/lib/Corvane/Schedule/schedwrapper";

TEST(WrapperCommandTest, ParsesCrontabLines) {
  struct Case {
    const char* name;
    std::string line;
    bool valid;
    // Compared for invalid lines too: a bad mode word still leaves the id readable as 12, while a
    // foreign command or a missing number gives 0.
    uint32_t id;
    uint32_t mode;
    std::string session;
  } cases[] = {
      {"cron line", "30 14 * * * " + kWrapper + " -m cron -i 12\n", true, 12, kModeCron, ""},
      {"retry with session", "1 2 3 4 * " + kWrapper + " -m retry -i 7 -s 99\n", true, 7, kModeRetry, "99\n"},
      {"last mode word wins", kWrapper + " -m run -i 3 -m postpone", true, 3, kModePostpone, ""},
      {"mode word with capital", kWrapper + " -m Cron -i 12\n", false, 12, 0, ""},
      {"mode word unknown", kWrapper + " -m sometimes -i 12\n", false, 12, 0, ""},
      {"task id 0", kWrapper + " -m cron -i 0\n", false, 0, 0, ""},
      {"task id missing", kWrapper + " -m cron\n", false, 0, 0, ""},
      {"task id not a number", kWrapper + " -m cron -i x1\n", false, 0, 0, ""},
      {"foreign command", "30 14 * * * /usr/bin/backup -m cron -i 12\n", false, 0, 0, ""},
      {"escaped path is not the wrapper", "* * * * * /usr/lib/Corvane/Schedule/sched\\ wrapper -m cron -i 1\n",
       false, 0, 0, ""},
      {"comment", "# " + kWrapper + "\n", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    WrapperCommand command(c.line);
    EXPECT_EQ(command.IsValid(), c.valid) << c.name;
    EXPECT_EQ(command.GetTaskId(), c.id) << c.name;
    if (c.valid) {
      EXPECT_EQ(command.GetModeNumber(), c.mode) << c.name;
      EXPECT_EQ(command.GetSession(), c.session) << c.name;
    } else {
      // An invalid command shows no mode word even where the word itself was good, as in the row
      // with task id 0.
      EXPECT_EQ(command.GetMode(), "") << c.name;
    }
  }
}

TEST(WrapperCommandTest, ObtainParameterKeepsTheLinesNewline) {
  const std::string line = "0 1 * * * " + kWrapper + " -m cron -i 12\n";
  // As the last option on the line, -i has no " -" after it, so its value runs to the end and
  // takes the newline along. A session in last place behaves the same way and comes back as "99\n"
  // in the table above.
  EXPECT_EQ(ObtainParameter(line, 'i'), "12\n");
  EXPECT_EQ(ObtainParameter(line, 'm'), "cron");
  EXPECT_EQ(ObtainParameter(line, 's'), "");
  // The last occurrence wins, and the value ends at the next " -".
  EXPECT_EQ(ObtainParameter("x -i 1 -i 22 -w 3", 'i'), "22");
}

TEST(WrapperCommandTest, ModeWordsBothWays) {
  // The position in this array is the mode number, so reordering the words breaks the loop below.
  const char* words[] = {"cron",  "run",   "logon",         "logout",      "startup", "shutdown", "update",
                         "delay", "retry", "unload_plists", "load_plists", "convert", "postpone"};
  for (uint32_t mode = 0; mode < 13; ++mode) {
    std::string word;
    ASSERT_TRUE(IntegerModeToString(mode, word));
    EXPECT_EQ(word, words[mode]);
    // Starts outside the range 0 to 12, so a lookup that reports success without writing the
    // number is caught.
    uint32_t back = 99;
    ASSERT_TRUE(StringModeToInteger(word, back));
    EXPECT_EQ(back, mode);
  }
  std::string word = "unchanged";
  // 13 is the first number past the last word. A failed lookup leaves the caller's string alone,
  // while the one-argument form returns an empty one.
  EXPECT_FALSE(IntegerModeToString(13, word));
  EXPECT_EQ(word, "unchanged");
  EXPECT_EQ(IntegerModeToString(13), "");
  uint32_t mode = 5;
  EXPECT_FALSE(StringModeToInteger("RUN", mode));
  EXPECT_FALSE(StringModeToInteger("", mode));
  EXPECT_FALSE(WrapperCommand(1, 13).IsValid());
}

TEST(WrapperCommandTest, CommandTextAndItsRoundTrip) {
  WrapperCommand plain(42, kModeRetry);
  EXPECT_EQ(plain.GetCommand(), kWrapper + " -m retry -i 42");
  EXPECT_EQ(GetEscapedWrapperPath(), kWrapper);
  WrapperCommand with_session(42, kModeRun, "1234");
  EXPECT_EQ(with_session.GetCommand(), kWrapper + " -m run -i 42 -s 1234");

  // The newline added here would end up in the parsed session, so only the id and the mode are
  // compared.
  WrapperCommand parsed("5 6 * * * " + with_session.GetCommand() + "\n");
  EXPECT_TRUE(parsed.IsValid());
  EXPECT_EQ(parsed.GetTaskId(), 42u);
  EXPECT_EQ(parsed.GetModeNumber(), kModeRun);
}

TEST(WrapperCommandTest, OutsideTextInASessionCannotAddACommand) {
  // cron turns an unescaped "%" into a newline and hands the rest to the
  // shell: the session must stay one quoted word with its "%" escaped.
  WrapperCommand odd(3, kModeRun, "a b;$(touch x)%'q");
  // The single quote closes the quoted word, adds an escaped quote and opens the word again; the
  // percent sign gets a backslash in front. Spaces, the semicolon and $( ) need no change inside
  // the quotes.
  EXPECT_EQ(odd.GetCommand(), kWrapper + " -m run -i 3 -s 'a b;$(touch x)\\%'\\''q'");
}

TEST(WrapperCommandTest, OneTimeLineNamesMinuteHourDayAndMonth) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  SchedulerTime t;
  // The 10 seconds are lost in the entry, because a cron line is no finer than a minute: "30 12 6
  // 5 *" means 12:30 on 6 May.
  t.SetSeconds(1714998610);  // 2024-05-06 12:30:10 UTC
  std::string line;
  ASSERT_EQ(WrapperCommand(9, kModeDelay).CreateCronEntry(t, line), 0u);
  EXPECT_EQ(line, "30 12 6 5 * " + kWrapper + " -m delay -i 9\n");
  SchedulerTime invalid;
  line = "untouched";
  EXPECT_EQ(WrapperCommand(9, kModeDelay).CreateCronEntry(invalid, line), 15014u);
  EXPECT_EQ(line, "untouched");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
