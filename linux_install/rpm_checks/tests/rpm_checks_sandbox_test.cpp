// The rpm checks inside the sandbox: the real rpm, and the rpm stand-in
// answering the database query as each test sets, with the distribution
// told by fixture release files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Compared byte for byte with the probe's stderr, so it must match the catalog's message 1391
// exactly.
const char kKeptNotice[] =
    "The RPM database has been kept because the setup runs unattended. If the installation fails, "
    "remove /root/.rpmdb and run the setup again.";

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct ProbeRun {
  int status;
  std::string output;
  std::string error_output;
};

// The two streams are captured apart: the probe prints a fatal error on stdout, while the notice
// of the kept database goes to stderr.
ProbeRun Probe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = RPM_CHECKS_PROBE,
                                                     .arguments = arguments,
                                                     .environment = environment,
                                                     .capture_output = true,
                                                     .capture_error = true});
  return {r.exit_status, r.output, r.error_output};
}

// A query complaint of exactly `size` bytes that names the mismatch.
std::string MismatchText(size_t size) {
  // This start is 72 bytes long and is not shortened, so a smaller size would give a longer text
  // than asked for. Texts of different sizes share their beginning: the one of 314 bytes cut to
  // 313 equals the one made with 313.
  std::string text = "error: db5 error(-30969) from dbenv->open: BDB0091 DB_VERSION_MISMATCH: ";
  while (text.size() < size) text += 'x';
  return text;
}

class RpmChecksSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    fs::remove_all(Standins::kRoot + "/answers");
    fs::create_directories(Standins::kRoot + "/answers");
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    ASSERT_FALSE(Standins::Install("rpm").empty());
    // An Ubuntu machine, whose rules ask for the deep check.
    WriteFile("/etc/issue", "Ubuntu 14.04.6 LTS \\n \\l\n\n");
    fs::remove_all("/root/.rpmdb");
    // A file inside the database lets the tests tell a kept database from a deleted one.
    WriteFile("/root/.rpmdb/Packages", "records");
  }
  // Puts the sandbox back to its Debian release file, since the distribution is detected from
  // these files and later tests would otherwise run under the wrong rules.
  void TearDown() override {
    WriteFile("/etc/issue", "Debian GNU/Linux 12 \\n \\l\n\n");
    fs::remove("/etc/redhat-release");
    fs::remove_all("/root/.rpmdb");
    fs::remove_all("/tmp/rpmdb-target");
  }
  // Only calls with exactly this argument count, so the "--version" calls of the utility check do
  // not.
  static size_t QueriesOfEveryPackage() {
    size_t count = 0;
    for (const Standins::Call& call : Standins::ReadTrace("rpm"))
      if (call.arguments == std::vector<std::string>{"-aq"}) ++count;
    return count;
  }
};

TEST_F(RpmChecksSandbox, RpmUtility) {
  ProbeRun run = Probe({"utility"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(Standins::ReadTrace("rpm").back().arguments, testing::ElementsAre("--version"));
  // With this PATH no rpm can be found. The probe reports it just like an rpm that fails, through
  // the nonzero exit status.
  run = Probe({"utility"}, {"PATH=/nonexistent"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "fatal: Please install the RPM utility.\n");
}

TEST_F(RpmChecksSandbox, DatabaseQueriesUnattended) {
  // The two sizes lie on either side of the limit of 313 bytes. The longer text is sent through
  // stderr, so its case also shows that the check reads both streams of the query.
  const std::string mismatch313 = MismatchText(313);
  const std::string mismatch314 = MismatchText(314);
  struct Case {
    const char* name;
    Standins::Answer query;
    int status;
    std::string output, error_output;
  } cases[] = {
      {"a readable database", {.output = "bash-4.2.46-34.el7.x86_64\n"}, 0, "", ""},
      {"another failure",
       {.output = "error: cannot open Packages index\n", .status = 1},
       1,
       "fatal: Failed to query the RPM database. The RPM database is probably corrupted.\n",
       ""},
      {"a mismatch of 313 bytes is shown whole", {.output = mismatch313, .status = 1}, 0, "",
       mismatch313 + "\n" + kKeptNotice + "\n"},
      {"one of 314 bytes is cut", {.error_output = mismatch314, .status = 1}, 0, "",
       mismatch313 + " . . . \n" + kKeptNotice + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standins::SetAnswer("rpm-aq", c.query);
    // The trace keeps growing over the cases, so each one compares with the count before its own
    // run.
    size_t queries = QueriesOfEveryPackage();
    ProbeRun run = Probe({"database"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.error_output, c.error_output);
    EXPECT_EQ(QueriesOfEveryPackage(), queries + 1);
    EXPECT_TRUE(fs::exists("/root/.rpmdb/Packages")) << "an unattended run deletes nothing";
  }
}

TEST_F(RpmChecksSandbox, NoDeepCheckWhereTheRulesDoNotAskForIt) {
  WriteFile("/etc/issue", "Debian GNU/Linux 12 \\n \\l\n\n");
  WriteFile("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n");
  // The answer would cause the notice if rpm were asked. The count of 0 shows that the check
  // returns before it runs the query, not that it ignores the result.
  Standins::SetAnswer("rpm-aq", {.output = MismatchText(100), .status = 1});
  ProbeRun run = Probe({"database"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(QueriesOfEveryPackage(), 0u);
}

class RpmDatabaseQuestion : public RpmChecksSandbox {
 protected:
  void SetUp() override {
    // The base must run first: it removes all answers, including the one set below.
    RpmChecksSandbox::SetUp();
    std::string pattern = "/tmp/rpm_checks_tmux_XXXXXX";
    // mkdtemp replaces the X's in the string itself, so the name is taken over only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // At 200 bytes the complaint stays under the limit and is shown uncut.
    Standins::SetAnswer("rpm-aq", {.output = MismatchText(200), .status = 1});
  }
  void TearDown() override {
    RpmChecksSandbox::TearDown();
    fs::remove_all(dir_);
  }
  // Answers the question with `keys` on an 80x24 screen; the probe's exit
  // status and the screen it leaves.
  std::pair<int, std::string> Answer(const std::vector<std::string>& keys) {
    TestSupport::TmuxServer tmux(dir_, "rpm-checks");
    std::string status_file = dir_ + "/status";
    // The shell writes the probe's exit status to a file, as the terminal has no other way to hand
    // it over. The sleep keeps the session open after the probe ends, so that its last screen can
    // still be read.
    EXPECT_TRUE(tmux.Start(LinuxEx::ShellQuote(RPM_CHECKS_PROBE) + " --screen database; echo $? > " +
                               LinuxEx::ShellQuote(status_file) + "; sleep 30",
                           80, 24, {"LANG=C.UTF-8"}));
    // Keys are sent only once the question is up; earlier ones could be lost.
    EXPECT_TRUE(tmux.WaitForScreen("You may choose \"Continue\" and delete the RPM database."))
        << tmux.Screen();
    std::string screen = tmux.Screen();
    EXPECT_THAT(screen, HasSubstr("Message"));
    EXPECT_THAT(screen, HasSubstr("DB_VERSION_MISMATCH"));
    EXPECT_THAT(screen, HasSubstr("Skip"));
    tmux.SendKeys(keys);
    int status = -1;
    // Opens the file anew each time, up to 500 times 20 ms, about 10 seconds. While it is missing
    // or empty the read leaves status alone, so -1 means that the probe never finished.
    for (int i = 0; i < 500 && !(std::ifstream(status_file) >> status); ++i) ::usleep(20000);
    return {status, tmux.Screen()};
  }
  std::string dir_;
};

TEST_F(RpmDatabaseQuestion, SkipKeepsTheDatabase) {
  // "Continue" has the focus at first; Tab moves it to "Skip".
  EXPECT_EQ(Answer({"Tab", "Enter"}).first, 0);
  EXPECT_TRUE(fs::exists("/root/.rpmdb/Packages"));
}

TEST_F(RpmDatabaseQuestion, ContinueRemovesItWithoutFollowingLinks) {
  // Inside the database a link to a directory elsewhere: the link goes,
  // what it points to stays.
  WriteFile("/tmp/rpmdb-target/keep", "other data");
  fs::create_directory_symlink("/tmp/rpmdb-target", "/root/.rpmdb/elsewhere");
  EXPECT_EQ(Answer({"Enter"}).first, 0);
  // symlink_status looks at the path itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status("/root/.rpmdb")));
  EXPECT_TRUE(fs::exists("/tmp/rpmdb-target/keep"));
}

TEST_F(RpmDatabaseQuestion, ContinueWithoutADatabaseFails) {
  // The question still appears, because it depends on the query alone. Only after "Continue" does
  // the check find nothing to delete and throw; the probe then closes the full screen and prints
  // the error, which is why it can be read from the terminal.
  fs::remove_all("/root/.rpmdb");
  auto [status, screen] = Answer({"Enter"});
  EXPECT_EQ(status, 1);
  EXPECT_THAT(screen, HasSubstr("fatal: Cannot remove the RPM database."));
}

}  // namespace
