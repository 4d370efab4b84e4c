// The role steps in whole installs of the demo bundle: the agent's upgrade
// tool (the stand-in the agent package carries) between the service group
// and the service start, the registration after the service start with its
// bit of the status word, and the account prompt cancelled on the full
// screen. Like the setup roads, CTest entries of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "linux_install/register_helper/registration_text.h"
#include "linux_install/setup_flow/tests/setup_machine.h"
#include "tests/standins/upgrade_tool.h"

namespace {

using namespace SetupMachine;
using TbsetupRuns::Scratch;
using TbsetupRuns::ScreenRun;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A fresh machine, and no registration tool calls from an earlier case.
class SetupRoles : public SetupRoad {
 protected:
  void SetUp() override {
    SetupRoad::SetUp();
    std::filesystem::remove(Standins::PrivateTracePath("RegisterAgent"));
  }
};
// A registration that keeps failing is retried for minutes: an entry of its
// own beside the others.
using SetupRolesSlow = SetupRoles;

constexpr const char* kAddress = "https://cloud.example";

// The index of the first log message that starts with `start`; the log's
// size when there is none.
long LogIndex(const std::vector<std::string>& log, const std::string& start) {
  auto found = std::find_if(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(start); });
  return found - log.begin();
}

std::string Finished() {
  const std::vector<std::string> log = LogMessages();
  auto found = std::find_if(log.rbegin(), log.rend(), [](const std::string& line) { return line.starts_with("Finished "); });
  return found == log.rend() ? "" : *found;
}

Words RegisterCommand() {
  return {"-o", "register", "--raw", "-a", kAddress, "-s", "zaf", "-t", "cloud", "-u", "user@corp", "-b", "-p",
          Base64Encode("pw-secret")};
}

TEST_F(SetupRoles, TheAgentsUpgradeToolRunsOnceBetweenTheServiceGroupAndTheServiceStart) {
  // The tool notes its run among the init scripts' calls.
  Standins::SetUpgradeScenario(
      {.steps = {{.mark_in = kServiceCalls, .mark = "upgrade tool ran"},
                 {.out = R"({"CtrlType":3,"Action":"migrate","Workflow":"zaf","ProgressCurrent":1,"ProgressTotal":2})"},
                 {.out = R"({"CtrlType":1,"CompletionStatus":0})"}}});
  RunProgramResult install = Install({"--skip-registration"});
  ASSERT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(install.output, HasSubstr("Upgrading\n"));
  EXPECT_THAT(ToolCalls("upgrade_tool"), ElementsAre(Words{"--workflow=zaf"}));
  EXPECT_THAT(ServiceCalls(),
              ElementsAre("upgrade tool ran", "corvane_rsm start", "corvane_rsm status", "corvane_zaf start",
                          "corvane_zaf status", "corvane_agent start", "corvane_agent status",
                          "corvane_storageserver start", "corvane_storageserver status"));
  const std::vector<std::string> log = LogMessages();
  const long group = LogIndex(log, "corvane group created OK.");
  const long tool = LogIndex(log, "Executing upgrade tool");
  const long done = LogIndex(log, "Upgrade actions successfully executed");
  EXPECT_LT(group, tool);
  EXPECT_LT(tool, done);
  EXPECT_LT(done, static_cast<long>(log.size()));
  EXPECT_EQ(Finished(), "Finished 12.5.12420 st=0xFFFFFFFF");
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

TEST_F(SetupRoles, WithoutTheToolsRegistryValueTheInstallEndsWithStatus1) {
  Scratch scratch;
  const std::string program = scratch.Copy("tbsetup", kFixtures + "/no_registry_values.dat");
  RunProgramResult install = Install({"--skip-registration"}, kDemoBundle, program);
  EXPECT_EQ(install.exit_status, 1);
  EXPECT_THAT(install.error_output, HasSubstr("Cannot resolve upgrade tool location."));
  EXPECT_THAT(ToolCalls("upgrade_tool"), IsEmpty());
  EXPECT_THAT(ServiceCalls(), IsEmpty()) << "the run ended before the services";
  EXPECT_EQ(Finished(), "");
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

TEST_F(SetupRoles, TheAccountRegistersOnceAfterTheServicesStart) {
  PlaceAgentTools();
  RunProgramResult install = Install({"--login", "user@corp", "--password", "pw-secret", "--tarn", kAddress});
  ASSERT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(RegistrationToolCalls(), ElementsAre(RegisterCommand()));
  const std::vector<std::string> log = LogMessages();
  const long started = LogIndex(log, "Launched '/etc/init.d/corvane_storageserver start'");
  const long registration = LogIndex(log, "zaf registration");
  EXPECT_LT(started, registration);
  EXPECT_LT(registration, LogIndex(log, "Try to run command: '/usr/lib/Corvane/RegisterAgentTool/RegisterAgent'"));
  EXPECT_EQ(Finished(), "Finished 12.5.12420 st=0xFFFFFFFF");
  EXPECT_THAT(TestSupport::ReadFileText(TbsetupRuns::kLog), Not(HasSubstr("pw-secret")));
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

TEST_F(SetupRoles, CancelAtTheAccountPromptEndsTheRunBeforeAnyPackage) {
  Scratch scratch;
  ScreenRun run(scratch, {.arguments = {"--packages-bundle", kDemoBundle}});
  ASSERT_TRUE(run.Started());
  TestSupport::TmuxServer& tmux = run.Tmux();
  ASSERT_TRUE(tmux.WaitForScreen("Enter the backup account credentials")) << tmux.Screen();
  // Login, password, "Next >", "Cancel".
  tmux.SendKeys({"Tab", "Tab", "Tab", "Enter"});
  EXPECT_EQ(run.Status(), "status=0\n");
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_THAT(RegistrationToolCalls(), IsEmpty());
  EXPECT_THAT(ToolCalls("upgrade_tool"), IsEmpty());
}

TEST_F(SetupRolesSlow, AFailedRegistrationClearsItsBitAndTheInstallStillEnds) {
  PlaceAgentTools();
  Standins::SetAnswer("RegisterAgent", {.output = "refused\n", .status = 1});
  RunProgramResult install = Install({"--login", "user@corp", "--password", "pw-secret", "--tarn", kAddress});
  EXPECT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(RegistrationToolCalls(), Not(IsEmpty()));
  for (const Words& call : RegistrationToolCalls()) EXPECT_EQ(call, RegisterCommand());
  EXPECT_EQ(Finished(), "Finished 12.5.12420 st=0xFFFFFFDF");
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

}  // namespace
