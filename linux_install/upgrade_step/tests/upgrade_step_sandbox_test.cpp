// The upgrade step as the installer runs it, through the step driver, with
// the upgrade tool's stand-in: what it prints, what it logs, and what the
// progress window shows on a full screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "enterprise/tools/upgrade/client/tests/upgrade_world.h"
#include "tests/support/tmux_server.h"

namespace {

using Lines = std::vector<std::string>;
using UpgradeTest::WrittenPayload;

// The test reads the path the driver's setup log is written to, so this literal has to equal
// SetupLog::kPath.
constexpr const char* kSetupLog = "/var/log/tallowbox-setup.log";

// A file that does not exist yet reads as an empty string, so a poll may call this before the
// driver has created the log.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The messages of the setup log, one per entry (an entry runs from its time
// stamp to the next one, so an error report is one entry of several lines).
Lines LogEntries() {
  // A stamp counts only at the start of the log or right after a newline, so a time inside a
  // message does not split its entry. The match takes in that newline, which keeps it out of the
  // text of the entry before.
  static const std::regex stamp(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:)");
  const std::string log = ReadWholeFile(kSetupLog);
  Lines entries;
  // npos stands for "no stamp seen yet"; text ahead of the first stamp is dropped.
  size_t text_start = std::string::npos;
  for (std::sregex_iterator it(log.begin(), log.end(), stamp), end; it != end; ++it) {
    const size_t at = static_cast<size_t>(it->position());
    // An entry's end is known only once the next stamp is found, so each match closes the entry
    // that the previous match opened.
    if (text_start != std::string::npos) entries.push_back(log.substr(text_start, at - text_start));
    text_start = at + static_cast<size_t>(it->length());
  }
  // The last entry has no stamp after it and runs to the end of the log.
  if (text_start != std::string::npos) entries.push_back(log.substr(text_start));
  // The last entry still has its closing newline, as no stamp match took it. From an earlier entry
  // this removes a newline only if its text ended with a blank line.
  for (std::string& entry : entries)
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
  return entries;
}

// One report of the tool as a line of JSON: Action(5) gives
// {"CtrlType":5,"Action":"migrate","Workflow":"zaf"} and a newline. `more` is pasted in before the
// closing brace, so it must begin with a comma.
std::string Action(int type, const std::string& more = "") {
  return R"({"CtrlType":)" + std::to_string(type) + R"(,"Action":"migrate","Workflow":"zaf")" + more + "}\n";
}

std::string Progress(uint32_t current, uint32_t total) {
  return Action(3, ",\"ProgressCurrent\":" + std::to_string(current) + ",\"ProgressTotal\":" + std::to_string(total));
}

// Begins with a comma so that it can serve as `more` or follow other fields in it. The payload is
// not escaped, so it must hold no quote or backslash.
std::string WithPayload(const std::string& payload) { return R"(,"ErrorPayload":")" + payload + "\""; }

// Waits for the driver to end. The UTF-8 locale is what the driver's setlocale picks up, and the
// scenarios contain Cyrillic text.
LinuxEx::RunProgramResult RunDriver(const Lines& workflows) {
  return LinuxEx::RunProgram({.executable = UPGRADE_STEP_DRIVER,
                              .arguments = workflows,
                              .environment = {"LANG=C.UTF-8"},
                              .capture_output = true,
                              .capture_error = true});
}

// An error report of the log: "Error:" and the chain's text, which holds
// each of `texts`.
void ExpectReport(const std::string& entry, const Lines& texts, const std::string& what) {
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(entry.rfind("Error:\n", 0), 0u) << what << ": " << entry;
  // The order of the texts is not checked; a caller that cares about it compares positions itself.
  for (const std::string& text : texts) EXPECT_NE(entry.find(text), std::string::npos) << what << ": " << entry;
}

class UpgradeStepTest : public UpgradeTest::UpgradeWorld {
 protected:
  void SetUp() override {
    UpgradeWorld::SetUp();
    // The driver opens the log for appending, so entries left by an earlier run would shift the
    // indexes and counts the tests rely on.
    std::filesystem::remove(kSetupLog);
  }
  void TearDown() override {
    std::filesystem::remove(kSetupLog);
    UpgradeWorld::TearDown();
  }
};

// Eight reports go in and fourteen entries come out: the start, one line per report except the
// progress, five more for details or errors, and the outcome. The type 8 report carries status 2,
// yet the run succeeds, as the completion report (type 1) says 0.
TEST_F(UpgradeStepTest, UnattendedRunPrintsUpgradingAndLogsTheToolsReportsInOrder) {
  const std::string payload = WrittenPayload({"0x123:disk full"});
  Standins::SetUpgradeScenario(
      {.steps = {{.out = Action(5) + Action(7, R"(,"Details":"Проверка базы данных")") + Progress(10, 100) +
                         Action(2, R"(,"Details":"Сообщение: 12 файлов")") + Action(6, WithPayload(payload)) +
                         Action(8, R"(,"CompletionStatus":2)" + WithPayload(payload)) +
                         Action(4, WithPayload(payload)) + R"({"CtrlType":1,"CompletionStatus":0})"}}});
  const LinuxEx::RunProgramResult run = RunDriver({"zaf"});
  ASSERT_EQ(run.exit_status, 0) << run.error_output;
  // An exact match, so neither the progress nor the details may reach standard output.
  EXPECT_EQ(run.output, "Upgrading\n");
  EXPECT_EQ(ToolRuns(), (std::vector<Lines>{{"--workflow=zaf"}}));

  const Lines entries = LogEntries();
  // An empty string marks an error report, which is checked by its prefix and content instead of
  // as a whole.
  const Lines plain = {"Executing upgrade tool",
                       "Action scheduling reported",
                       "Action in interest reported",
                       "Проверка базы данных",
                       "Action message reported",
                       "Сообщение: 12 файлов",
                       "Action scheduling skipped",
                       "",
                       "Action out of interest reported",
                       "",
                       "Action issue repoted",
                       "",
                       "Action completion reported",
                       "Upgrade actions successfully executed"};
  // Must stop the test on a mismatch, because the loop below indexes `entries` by the positions of
  // `plain`.
  ASSERT_EQ(entries.size(), plain.size()) << ReadWholeFile(kSetupLog);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i].empty())
      ExpectReport(entries[i], {"disk full"}, "entry " + std::to_string(i));
    else
      EXPECT_EQ(entries[i], plain[i]) << "entry " << i;
  }
  // The log stays valid UTF-8 with the tool's texts in it.
  const LinuxEx::RunProgramResult check = LinuxEx::RunProgram(
      {.executable = "iconv", .arguments = {"-f", "UTF-8", "-t", "UTF-8", kSetupLog}, .capture_output = true});
  // iconv exits with a nonzero status on a byte sequence that is not valid UTF-8.
  EXPECT_EQ(check.exit_status, 0);
}

TEST_F(UpgradeStepTest, AFailedRunLogsTheWholeErrorAndTheNextRoleStillRuns) {
  Standins::SetUpgradeScenario(
      {.steps = {{.out = R"({"CtrlType":1,"CompletionStatus":2,"ErrorPayload":")" +
                         WrittenPayload({"0x123:disk full", "0x456:no space left"}) + "\"}",
                  .err = "boom\n"}},
       .status = 4},
      1);
  const LinuxEx::RunProgramResult run = RunDriver({"zaf", "qsn"});
  // The driver ignores the result RunUpgradeTool returns, so a failed tool leaves its exit status
  // at 0; only a thrown error makes it 1.
  ASSERT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, "Upgrading\nUpgrading\n");
  EXPECT_EQ(ToolRuns(), (std::vector<Lines>{{"--workflow=zaf"}, {"--workflow=qsn"}}));

  const Lines entries = LogEntries();
  // Five entries belong to the failed run and three to the successful one after it.
  ASSERT_EQ(entries.size(), 8u) << ReadWholeFile(kSetupLog);
  EXPECT_EQ(entries[0], "Executing upgrade tool");
  EXPECT_EQ(entries[1], "Action completion reported");
  ExpectReport(entries[2], {"disk full", "no space left"}, "the completion's error");
  // This entry is the error as the tool reported it. The exit code and standard error appear only
  // in the run's final result, entry 4.
  EXPECT_EQ(entries[2].find("At exit details"), std::string::npos);
  EXPECT_EQ(entries[3], "Executing upgrade tool failed");
  ExpectReport(entries[4],
               {"disk full", "no space left", "At exit details", "| ExitCode: 4", "| Stderr: boom"},
               "the run's error");
  // The error's records in their order, the exit details last.
  EXPECT_LT(entries[4].find("no space left"), entries[4].find("At exit details"));
  // The default scenario for the second role.
  EXPECT_EQ(Lines(entries.begin() + 5, entries.end()),
            (Lines{"Executing upgrade tool", "Action completion reported", "Upgrade actions successfully executed"}));
}

// Here the error leaves RunUpgradeTool as an exception, unlike a tool that runs and fails, so the
// driver's loop ends before the second workflow.
TEST_F(UpgradeStepTest, AToolThatCannotBeFoundEndsTheRun) {
  // This deletes an absolute path under /etc, so the test has to run where that directory is
  // expendable.
  std::filesystem::remove_all("/etc/Corvane");
  const LinuxEx::RunProgramResult run = RunDriver({"zaf", "qsn"});
  EXPECT_EQ(run.exit_status, 1);
  // The window opens before the tool is started, hence one "Upgrading"; a second would mean that
  // "qsn" was tried.
  EXPECT_EQ(run.output, "Upgrading\n");
  EXPECT_NE(run.error_output.find("Cannot resolve upgrade tool location."), std::string::npos) << run.error_output;
  EXPECT_TRUE(ToolRuns().empty());
  // The exception passes over the logging of the outcome, so the opening entry stands alone.
  EXPECT_EQ(LogEntries(), (Lines{"Executing upgrade tool"}));
}

TEST_F(UpgradeStepTest, TheBarFollowsTheToolsProgressOnTheScreen) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char gates_template[] = "/var/tmp/upgrade-gates-XXXXXX";
  ASSERT_NE(::mkdtemp(gates_template), nullptr);
  const std::string gates = gates_template;
  const auto gate = [&](int n) { return gates + "/" + std::to_string(n); };
  // Each step prints its output and then holds until its gate file exists, which lets the test
  // look at the screen between reports. In the second step 50,000,000 * 100 would wrap to
  // 705,032,704 in 32 bits, and dividing by 100,000,000 gives the 7.
  Standins::SetUpgradeScenario({.steps = {{.out = Progress(0, 100), .wait_for = gate(1)},
                                          // 5,000,000,000 in 32 bits would show 7.
                                          {.out = Progress(50000000, 100000000), .wait_for = gate(2)},
                                          {.out = Progress(90, 0) + Action(2, R"(,"Details":"after total 0")"),
                                           .wait_for = gate(3)},
                                          {.out = Progress(150, 100), .wait_for = gate(4)},
                                          {.out = R"({"CtrlType":1,"CompletionStatus":0})"}}});
  // The server goes before its socket's directory.
  auto tmux_holder = std::make_unique<TestSupport::TmuxServer>(gates, "upgrade-step");
  TestSupport::TmuxServer& tmux = *tmux_holder;
  ASSERT_TRUE(tmux.Start(LinuxEx::ShellQuoteJoin({UPGRADE_STEP_DRIVER, "--screen", "zaf"}), 80, 24,
                         {"LANG=C.UTF-8"}));
  ASSERT_TRUE(tmux.WaitForScreen("Upgrading Corvane services...")) << tmux.Screen();
  const std::string first = tmux.Screen();
  EXPECT_NE(first.find("Upgrading"), std::string::npos) << first;
  // The leading spaces matter: a bare "0%" would also match "50%" or "100%".
  EXPECT_NE(first.find("  0%"), std::string::npos) << first;

  // Creating the empty file is the signal; its content plays no part.
  std::ofstream(gate(1)).close();
  ASSERT_TRUE(tmux.WaitForScreen(" 50%")) << tmux.Screen();

  std::ofstream(gate(2)).close();
  // The message after the progress of total 0 is in the log: that progress
  // has been handled.
  ASSERT_TRUE(UpgradeTest::PollFor([] { return ReadWholeFile(kSetupLog).find("after total 0") != std::string::npos; }));
  const std::string after_zero = tmux.Screen();
  // With a total of 0 there is no percentage to show, so the bar has to keep its last value and
  // not take 90 from the current count.
  EXPECT_NE(after_zero.find(" 50%"), std::string::npos) << after_zero;
  EXPECT_EQ(after_zero.find("90%"), std::string::npos) << after_zero;

  std::ofstream(gate(3)).close();
  // 150 of 100 is shown as a full bar, not as 150%.
  ASSERT_TRUE(tmux.WaitForScreen("100%")) << tmux.Screen();
  std::ofstream(gate(4)).close();
  // The outcome is logged after the tool has ended, so the last entry is settled only once the
  // driver has exited.
  ASSERT_TRUE(tmux.WaitForExit());
  EXPECT_EQ(LogEntries().back(), "Upgrade actions successfully executed");
  tmux_holder.reset();
  std::filesystem::remove_all(gates);
}

}  // namespace
