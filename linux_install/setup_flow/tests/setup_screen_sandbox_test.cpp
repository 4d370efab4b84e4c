// Whole runs on the full screen, 80 by 24 in tmux: the install with the
// components dialog, the progress and the result window, and the
// uninstall's questions. Like the road, a CTest entry of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using TbsetupRuns::Scratch;
using TbsetupRuns::ScreenRun;
using testing::HasSubstr;
using testing::IsEmpty;

using SetupScreen = SetupRoad;

// The uninstall script on the full screen.
ScreenRun UninstallOnScreen(const Scratch& scratch) {
  return ScreenRun(scratch, {.arguments = {}, .program = kUninstallScript});
}

TEST_F(SetupScreen, InstallThroughTheComponentsDialog) {
  Scratch scratch;
  const std::string program = scratch.Copy("tbsetup", kFixtures + "/two_components.dat");
  ScreenRun run(scratch,
                {.arguments = {"--packages-bundle", FixtureBundle("v1"), "--skip-registration"},
                 .program = program});
  ASSERT_TRUE(run.Started());
  TestSupport::TmuxServer& tmux = run.Tmux();
  ASSERT_TRUE(tmux.WaitForScreen("[*] Quillstream command-line tools")) << tmux.Screen();
  EXPECT_THAT(tmux.Screen(), HasSubstr("[*] Quillstream backup agent for Linux"));
  tmux.SendKeys({"Tab", "Enter"});
  ASSERT_TRUE(tmux.WaitForScreen("Installing Vodazo Zeziz Packages")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitForScreen("Installation Completed")) << tmux.Screen();
  EXPECT_THAT(tmux.Screen(), HasSubstr("Congratulations!"));
  EXPECT_THAT(tmux.Screen(), HasSubstr("Exit"));
  EXPECT_EQ(run.Dismiss(), "status=0\n");
  EXPECT_EQ(InstalledPackages(),
            (std::set<std::string>{"QuillstreamAgent", "QuillstreamTools", "voltrap26_modules"}));
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

TEST_F(SetupScreen, UninstallQuestions) {
  ASSERT_EQ(Install({"--skip-registration"}).exit_status, 0);
  const std::set<std::string> installed = InstalledPackages();
  Standins::Install("tallowboxcmd", "/usr/sbin/tallowboxcmd");
  Standins::SetAnswer("tallowboxcmd--list", {.output = "Corvane Keepvault (Keepvault)\n"});
  struct Case {
    int status;
    const char* result;
  } cases[] = {
      {0, "Keepvault has been successfully deleted."},
      {1, "Keepvault has not been deleted, because it is an active"},
  };
  for (const Case& c : cases) {
    Standins::SetAnswer("tallowboxcmd--qkv_delete", {.status = c.status});
    Scratch scratch;
    ScreenRun run = UninstallOnScreen(scratch);
    TestSupport::TmuxServer& tmux = run.Tmux();
    ASSERT_TRUE(tmux.WaitForScreen("Keepvault is detected.")) << tmux.Screen();
    EXPECT_THAT(tmux.Screen(), HasSubstr("Do not delete"));
    // "Do not delete" has the focus; "Delete" is one step back.
    tmux.SendKeys({"BTab", "Enter"});
    ASSERT_TRUE(tmux.WaitForScreen(c.result)) << tmux.Screen();
    tmux.SendKeys({"Enter"});
    // The confirmation, left with Cancel: nothing is removed.
    ASSERT_TRUE(tmux.WaitForScreen("You have chosen to uninstall Vodazo Zeziz")) << tmux.Screen();
    EXPECT_THAT(tmux.Screen(), HasSubstr("Clean up all product traces"));
    tmux.SendKeys({"Tab", "Enter"});
    EXPECT_EQ(run.Status(), "status=0\n") << tmux.Screen();
    EXPECT_EQ(InstalledPackages(), installed);
  }
  EXPECT_EQ(Standins::ReadTrace("tallowboxcmd").size(), 4u);
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  EXPECT_THAT(InstalledPackages(), IsEmpty());
}

// Whether the process runs (a zombie does not).
bool Runs(const std::string& pid) {
  const std::string stat = ReadFileText("/proc/" + pid + "/stat");
  const size_t state = stat.rfind(") ");
  return state != std::string::npos && stat[state + 2] != 'Z';
}

// The status word of the log's last "Finished" line, or 0 without one.
uint32_t FinishedStatusWord() {
  uint32_t word = 0;
  for (const std::string& message : LogMessages()) {
    const size_t at = message.find("Finished 12.5.12420 st=0x");
    if (at != std::string::npos)
      word = static_cast<uint32_t>(std::stoul(message.substr(at + 25), nullptr, 16));
  }
  return word;
}

constexpr uint32_t kServiceBits = 0x01 | 0x08 | 0x10 | 0x40;

// The run on the screen reaches `text`; then its terminal goes, and the
// program must end by itself (it is killed when it does not).
void LoseTheTerminalAt(ScreenRun& run, const std::string& text) {
  ASSERT_TRUE(run.Tmux().WaitForScreen(text)) << run.Tmux().Screen();
  // The lock names the installer itself, also when a script started it.
  std::string pid = ReadFileText(kLockFile);
  pid = pid.substr(0, pid.find_first_of(" \n"));
  ASSERT_TRUE(!pid.empty() && Runs(pid)) << "at " << text;
  run.CloseTerminal();
  EXPECT_TRUE(TestSupport::TmuxServer::Poll([&] { return !Runs(pid); })) << "at " << text;
  if (Runs(pid)) ::kill(std::stoi(pid), SIGKILL);
  // Stopped as by a hang-up, and the next run is not kept waiting.
  EXPECT_THAT(LogMessages(), testing::Contains("Interrupted by signal 1")) << "at " << text;
  EXPECT_FALSE(fs::exists(kLockFile)) << "at " << text;
}

// A terminal that goes away (its window killed, as a dropped ssh session
// does) ends the run wherever it waits or shows a window: with the program
// in the terminal's session, which the hang-up signal reaches, and in a
// session of its own, which only sees the end of the terminal's input.
TEST_F(SetupScreen, ALostTerminalEndsTheRunWhereverItIs) {
  for (bool own_session : {false, true}) {
    SCOPED_TRACE(own_session ? "own session" : "the terminal's session");
    const TbsetupRuns::Run install = {
        .arguments = {"--packages-bundle", kDemoBundle, "--skip-registration"},
        .own_session = own_session};
    {
      // The status window of the services' start, while it waits for a
      // service to settle: the services not yet seen running are failed.
      // Here none comes up (the directory of their state files is a file),
      // so each is asked for its status for 2 s.
      const std::string state_dir = "/var/lib/Corvane/run";
      WriteFileText(state_dir, "no directory\n");
      Scratch scratch;
      fs::remove(TbsetupRuns::kLog);
      ScreenRun run(scratch, install);
      LoseTheTerminalAt(run, "Starting Corvane services...");
      EXPECT_EQ(FinishedStatusWord() & kServiceBits, 0u);
      fs::remove(state_dir);
    }
    {
      // The result screen of a run that did everything.
      Scratch scratch;
      fs::remove(TbsetupRuns::kLog);
      ScreenRun run(scratch, install);
      LoseTheTerminalAt(run, "Installation Completed");
      EXPECT_EQ(FinishedStatusWord() & kServiceBits, kServiceBits);
    }
    const std::set<std::string> installed = InstalledPackages();
    EXPECT_THAT(installed, testing::Contains("QuillstreamAgent"));
    {
      // A question of the uninstall: nothing is removed.
      Scratch scratch;
      fs::remove(TbsetupRuns::kLog);
      ScreenRun run(scratch,
                    {.arguments = {}, .program = kUninstallScript, .own_session = own_session});
      LoseTheTerminalAt(run, "You have chosen to uninstall");
      EXPECT_EQ(InstalledPackages(), installed);
    }
    ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  }
}

// SIGTERM while a form waits ends the run as a stop between steps does: the
// screen closes, the stop is on standard error and in the log, and the
// status word has the bits of the steps that never ran cleared. At the
// result screen everything ran, and nothing is reported as missing.
TEST_F(SetupScreen, SigtermAtAFormEndsTheRun) {
  struct Case {
    const char* form;
    uint32_t status_word;
    bool installed;
  } cases[] = {
      {"[*] Quillstream command-line tools", ~kServiceBits, false},
      {"Installation Completed", 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    const std::string program = scratch.Copy("tbsetup", kFixtures + "/two_components.dat");
    fs::remove(TbsetupRuns::kLog);
    ScreenRun run(scratch,
                  {.arguments = {"--packages-bundle", FixtureBundle("v1"), "--skip-registration"},
                   .program = program});
    if (c.installed) {
      ASSERT_TRUE(run.Tmux().WaitForScreen("[*] Quillstream command-line tools"))
          << run.Tmux().Screen();
      run.Tmux().SendKeys({"Tab", "Enter"});
    }
    ASSERT_TRUE(run.Tmux().WaitForScreen(c.form)) << run.Tmux().Screen();
    ASSERT_EQ(::kill(std::stoi(run.Pid()), SIGTERM), 0);
    EXPECT_EQ(run.Status(), "status=1\n") << c.form << "\n" << run.Tmux().Screen();
    EXPECT_THAT(run.Tmux().Screen(), HasSubstr("The setup was stopped (signal 15)."));
    EXPECT_THAT(run.Tmux().Screen(), testing::Not(HasSubstr("did not complete"))) << c.form;
    EXPECT_THAT(LogMessages(), testing::Contains("Interrupted by signal 15"));
    EXPECT_EQ(FinishedStatusWord(), c.status_word) << c.form;
    EXPECT_EQ(InstalledPackages().empty(), !c.installed) << c.form;
    EXPECT_FALSE(fs::exists(kLockFile));
  }
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

}  // namespace
