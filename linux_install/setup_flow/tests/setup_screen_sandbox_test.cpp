// Whole runs on the full screen, 80 by 24 in tmux: the install with the
// components dialog, the progress and the result window, and the
// uninstall's questions. Like the road, a CTest entry of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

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
  EXPECT_EQ(InstalledPackages(), (std::set<std::string>{"QuillstreamAgent", "QuillstreamTools",
                                                        "voltrap26_modules", "dkms"}));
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

TEST_F(SetupScreen, AHangupWhileADialogWaitsEndsTheRun) {
  ASSERT_EQ(Install({"--skip-registration"}).exit_status, 0);
  const std::set<std::string> installed = InstalledPackages();
  std::string pid;
  {
    Scratch scratch;
    ScreenRun run = UninstallOnScreen(scratch);
    ASSERT_TRUE(run.Tmux().WaitForScreen("You have chosen to uninstall")) << run.Tmux().Screen();
    // The lock names the program that the script started.
    pid = ReadFileText(kLockFile);
    pid = pid.substr(0, pid.find_first_of(" \n"));
    ASSERT_TRUE(Runs(pid));
  }  // The tmux server goes, and the terminal with it.
  EXPECT_TRUE(TestSupport::TmuxServer::Poll([&] { return !Runs(pid); }));
  if (Runs(pid)) ::kill(std::stoi(pid), SIGKILL);
  EXPECT_EQ(InstalledPackages(), installed);
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

}  // namespace
