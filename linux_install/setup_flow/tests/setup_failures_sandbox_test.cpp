// Installs that do not go as planned: a service that does not start, a
// package whose pre-install script fails, an upgrade over an older version,
// a second run while one holds the lock, a run stopped by a signal or
// killed. Each ends in a state that the next run or the uninstall can take
// on. Like the road, these run only as a CTest entry of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSubsetOf;
using testing::Not;

// The slow bundle's run and the test meet through these two files: the test polls for kPreStarted
// and creates kGate to let the package go on. SetUp clears only the trace and the answers under
// this root, so a gate left open here would carry over into the next case.
const std::string kGate = Standins::kRoot + "/pre-gate";
const std::string kPreStarted = Standins::kRoot + "/pre-started";

// The caller joins the names with ", " in the order the run prints them. The text is compared
// whole, the uninstall command and last newline included.
std::string Report(const std::string& installed) {
  return "The installation did not complete. Installed so far: " + installed +
         "\nTo remove it, run '" + kUninstallScript +
         " --auto'; to complete it, run the setup again.\n";
}

using SetupFailures = SetupRoad;

TEST_F(SetupFailures, AServiceThatDoesNotStartIsAProblemAndWithStrictAnError) {
  const std::string bundle = FixtureBundle("storage-status");
  RunProgramResult lenient = Install({"--skip-registration"}, bundle);
  EXPECT_EQ(lenient.exit_status, 0) << lenient.error_output;
  EXPECT_THAT(lenient.output,
              testing::EndsWith("Installation of the Vodazo Zeziz packages has finished.\n"
                                "The following problems occurred:\n"
                                "- failed to start service 'corvane_storageserver'.\n"
                                "See 'HOWTO.INSTALL' for further instructions.\n\n"));
  // The status starts from all ones and a failed step clears its bit: 0xFFFFFFFF less 0x40 is
  // 0xFFFFFFBF, so the storage service is the one step marked here.
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog),
              testing::EndsWith(":Finished 12.5.12420 st=0xFFFFFFBF\n\n"));

  // This run goes over the packages the lenient one left installed. The problem is the same;
  // --strict turns status 0 into 1.
  RunProgramResult strict = Install({"--skip-registration", "--strict"}, bundle);
  EXPECT_EQ(strict.exit_status, 1) << strict.error_output;
  EXPECT_THAT(strict.output, HasSubstr("- failed to start service 'corvane_storageserver'.\n"));
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  EXPECT_THAT(InstalledPackages(), IsEmpty());
}

TEST_F(SetupFailures, AFailingPreInstallScriptLeavesWhatInstalledRecordedAndRemovable) {
  const std::set<std::string> before = MachinePaths();
  // Started directly and not through Install, because only a merged stream shows which of rpm's
  // words and the setup's report came first.
  RunProgramResult failed =
      TbsetupRuns::Start({.arguments = {"--auto", "--packages-bundle", FixtureBundle("pre-fails"),
                                        "--skip-registration"},
                          .merge_error = true});
  EXPECT_EQ(failed.exit_status, 1);
  // The package tool's words first, then what the run leaves behind.
  const size_t scriptlet = failed.output.find("QuillstreamAgent refuses to be installed here");
  const size_t report = failed.output.find(Report("voltrap26_modules"));
  // Both finds are checked before the order: a missing report would be npos, the largest size_t,
  // and the comparison alone would then pass.
  EXPECT_NE(scriptlet, std::string::npos) << failed.output;
  EXPECT_NE(report, std::string::npos) << failed.output;
  EXPECT_LT(scriptlet, report);
  EXPECT_EQ(RecordedPackages(), InstalledPackages());
  EXPECT_EQ(InstalledPackages(), (std::set<std::string>{"voltrap26_modules"}));
  EXPECT_FALSE(fs::exists(kLockFile));

  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

TEST_F(SetupFailures, AnUpgradeStopsTheServicesFirstAndRemovesWhatTheNewVersionLacks) {
  const std::set<std::string> before = MachinePaths();
  TbsetupRuns::Scratch scratch;
  const std::string older = scratch.Copy("tbsetup", kFixtures + "/two_components.dat");
  ASSERT_EQ(Install({"--skip-registration"}, FixtureBundle("v1"), older).exit_status, 0);
  // Without this, the later check that the tools are gone would pass even if they had never been
  // installed.
  ASSERT_THAT(InstalledPackages(), Contains("QuillstreamTools"));
  // The installed product answers as version 12.0.1200 does.
  Standins::Install("uninstall", kUninstallScript);
  Standins::SetAnswer("uninstall.product-info", {.output = "RZ_CLOUD 12.0.1200\n"});
  PlaceAgentTools();
  // Emptied so that the searches below find the upgrade's lines and not the first install's own
  // rpm call.
  TestSupport::WriteFileText(TbsetupRuns::kLog, "");

  RunProgramResult upgrade = Install({});
  EXPECT_EQ(upgrade.exit_status, 0) << upgrade.output << upgrade.error_output;
  std::vector<std::string> log = LogMessages();
  // The index of the first log line holding the text, or log.size() if there is none. With 40
  // lines and rpm at 25, a stop that was never logged gives 40, and 40 < 25 fails as it should.
  auto at = [&](const std::string& text) {
    return std::find_if(
               log.begin(), log.end(),
               [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
           log.begin();
  };
  const auto upgrade_line = at("'rpm' '-U'");
  for (const char* service :
       {"corvane_rsm", "corvane_zaf", "corvane_agent", "corvane_storageserver"})
    EXPECT_LT(at(std::string("Launched '/etc/init.d/") + service + " stop'"), upgrade_line)
        << service;
  // Rules out a log without the rpm line, where upgrade_line would be log.size() and any logged
  // stop would count as earlier.
  EXPECT_LT(upgrade_line, static_cast<long>(log.size()));
  EXPECT_THAT(RegistrationToolCalls(), IsEmpty());
  EXPECT_THAT(InstalledPackages(), Not(Contains("QuillstreamTools")));
  EXPECT_EQ(RecordedPackages(), InstalledPackages());

  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

// An install of the slow bundle's two components in the background, held
// in the agent's pre-install script until the test opens the gate.
class HeldInstall {
 public:
  explicit HeldInstall(const TbsetupRuns::Scratch& scratch)
      : program_(scratch.Copy("tbsetup", kFixtures + "/two_components.dat")),
        run_(scratch, {.arguments = {"--auto", "--packages-bundle", FixtureBundle("slow-pre"),
                                     "--skip-registration"},
                       .program = program_}) {
    fs::remove(kGate);
    fs::remove(kPreStarted);
  }
  // Opens the gate even when an assertion leaves the test early. The body runs before run_ is
  // destroyed, so the package script is no longer waiting by then.
  ~HeldInstall() { Open(); }
  bool WaitUntilHeld() {
    return TestSupport::TmuxServer::Poll([] { return fs::exists(kPreStarted); });
  }
  void Open() { WriteFileText(kGate, ""); }
  TbsetupRuns::BackgroundRun& Run() { return run_; }

 private:
  // Must stay declared before run_: members are initialised in declaration order, and run_ is
  // given this path.
  std::string program_;
  TbsetupRuns::BackgroundRun run_;
};

TEST_F(SetupFailures, OneRunAtATimeAndAStopLeavesARemovableInstall) {
  const std::set<std::string> before = MachinePaths();
  TbsetupRuns::Scratch scratch;
  HeldInstall held(scratch);
  ASSERT_TRUE(held.WaitUntilHeld());
  const std::string pid = held.Run().Pid();
  const std::string refusal = "Another Vodazo Zeziz setup is running (process " + pid +
                              "). Run it again when that one has finished.\n";
  // An install and an uninstall are both refused, and the message must name the holder's process.
  for (const TbsetupRuns::Run& second :
       {TbsetupRuns::Run{.arguments = {"--auto", "--packages-bundle", kDemoBundle}},
        TbsetupRuns::Run{.arguments = {"--uninstall", "--auto"}}}) {
    RunProgramResult refused = TbsetupRuns::Start(second);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.error_output, refusal);
  }

  // The signal goes out while the agent's script is held, and the gate opens afterwards. The other
  // way round, the run could reach the tools before the signal arrived.
  ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
  held.Open();
  TbsetupRuns::BackgroundRun::Result stopped = held.Run().Wait();
  // The report below names the agent first, although the modules go in before it, as the failing
  // pre-install case shows; the expected text is not in install order.
  EXPECT_EQ(stopped.status, 1);
  // rpm finished the agent; the tools were not begun.
  EXPECT_THAT(stopped.error_output,
              HasSubstr("The setup was stopped (signal 15).\n" +
                        Report("QuillstreamAgent, voltrap26_modules")));
  EXPECT_EQ(RecordedPackages(), InstalledPackages());
  EXPECT_THAT(InstalledPackages(), Not(Contains("QuillstreamTools")));
  // The status checked next, 0xFFFFFFA0, has 0x5F cleared: six bits, for two module steps and four
  // services. Bit 0x20 stays set.
  EXPECT_THAT(LogMessages(), Contains("Interrupted by signal 15"));
  // None of the steps after the packages ran: the module's build and load
  // and the four services are failed; the registration was not due.
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog),
              testing::EndsWith(":Finished 12.5.12420 st=0xFFFFFFA0\n\n"));
  EXPECT_FALSE(fs::exists(kLockFile));

  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

TEST_F(SetupFailures, AfterAKilledRunTheNextOneCompletesTheInstall) {
  TbsetupRuns::Scratch scratch;
  const std::string program = scratch.Copy("tbsetup", kFixtures + "/two_components.dat");
  {
    // A scratch of its own for the killed run; the program copy lies in the outer one because the
    // rerun needs it after this block.
    TbsetupRuns::Scratch background;
    HeldInstall held(background);
    ASSERT_TRUE(held.WaitUntilHeld());
    // SIGKILL cannot be caught, so the run gets no chance to report or to remove its lock. It hits
    // that one process, and the gate is then opened for the package script still waiting.
    ASSERT_EQ(::kill(std::stoi(held.Run().Pid()), SIGKILL), 0);
    held.Open();
    held.Run().Wait();
  }
  // The killed run's lock file stays, and blocks nobody.
  EXPECT_TRUE(fs::exists(kLockFile));
  // The rerun installs the same slow bundle in the foreground, so the gate has to be open before
  // it starts.
  WriteFileText(kGate, "");
  RunProgramResult rerun = Install({"--skip-registration"}, FixtureBundle("slow-pre"), program);
  EXPECT_EQ(rerun.exit_status, 0) << rerun.output << rerun.error_output;
  EXPECT_THAT(InstalledPackages(), testing::IsSupersetOf({"QuillstreamAgent", "QuillstreamTools"}));
  EXPECT_EQ(RecordedPackages(), InstalledPackages());
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  // HeldInstall can hold a package only while this file is absent.
  fs::remove(kGate);
}

}  // namespace
