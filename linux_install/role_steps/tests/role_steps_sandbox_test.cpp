// The role steps against the stand-ins of the product's tools: the upgrade
// tool run per selected role in the flow's order, and the registration
// tool's unregistration per removed component.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/common/error_text.h"
#include "enterprise/tools/upgrade/client/tests/upgrade_world.h"
#include "linux_install/role_steps/role_steps.h"
#include "tests/standins/standins.h"

namespace {

using Lines = std::vector<std::string>;
using Runs = std::vector<Lines>;

class UpgradePerRole : public UpgradeTest::UpgradeWorld {};

TEST_F(UpgradePerRole, SelectedRolesRunInTheFlowsOrder) {
  struct Case {
    const char* name;
    ServerRoles roles;
    Runs runs;
  };
  const Case cases[] = {
      {"agent alone", {.agent = true}, {{"--workflow=zaf"}}},
      {"agent and storage node", {.agent = true, .storage_node = true}, {{"--workflow=zaf"}, {"--workflow=qsn"}}},
      {"every role",
       {.agent = true, .management_server = true, .storage_node = true, .removable_storage = true},
       {{"--workflow=zaf"}, {"--workflow=qms"}, {"--workflow=qsn"}, {"--workflow=qrsm"}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    // Emptied for each case, since the trace grows from run to run: otherwise the second case
    // would also report the zaf run of the first.
    std::filesystem::resize_file(Standins::kRoot + "/trace", 0);
    RunUpgradeToolPerRole(c.roles);
    EXPECT_EQ(ToolRuns(), c.runs) << c.name;
  }
}

TEST_F(UpgradePerRole, AFailedRoleLeavesTheNextToRunButAMissingToolEndsTheStep) {
  // The tool answers with status 3 for the agent. RunUpgradeToolPerRole drops that result, so the
  // qsn run follows and both appear in the trace.
  Standins::SetUpgradeScenario({.steps = {{.out = R"({"CtrlType":1,"CompletionStatus":1})"}}, .status = 3}, 1);
  RunUpgradeToolPerRole({.agent = true, .storage_node = true});
  EXPECT_EQ(ToolRuns(), (Runs{{"--workflow=zaf"}, {"--workflow=qsn"}}));

  std::filesystem::resize_file(Standins::kRoot + "/trace", 0);
  // Without this directory the tool's location cannot be resolved. The agent's run throws out of
  // the loop, so the storage node is not tried and the trace stays empty.
  std::filesystem::remove_all("/etc/Corvane");
  try {
    RunUpgradeToolPerRole({.agent = true, .storage_node = true});
    ADD_FAILURE() << "the tool's location was resolved";
  } catch (const Common::Error& error) {
    EXPECT_NE(Common::FormatErrorText(error).find("Cannot resolve upgrade tool location."), std::string::npos);
  }
  EXPECT_TRUE(ToolRuns().empty());
}

class Unregistration : public ::testing::Test {
 protected:
  static constexpr const char* kToolPath = "/usr/lib/Corvane/RegisterAgentTool/RegisterAgent";

  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    ASSERT_EQ(Standins::Install("RegisterAgent", kToolPath), kToolPath);
    Reset();
  }
  void TearDown() override { Reset(); }
  // Drops both the answer set for the tool and the record of its calls. TearDown needs it as well,
  // or the status 9 set below would reach later tests. Neither removal fails when there is nothing
  // to remove.
  static void Reset() {
    std::filesystem::remove_all(Standins::kRoot + "/answers/RegisterAgent");
    std::filesystem::remove(Standins::PrivateTracePath("RegisterAgent"));
  }

  static Runs ToolRuns() {
    Runs runs;
    for (const Standins::Call& call : Standins::ReadPrivateTrace("RegisterAgent")) runs.push_back(call.arguments);
    return runs;
  }
};

TEST_F(Unregistration, EachRemovedRoleOnceAndAFailureStopsNothing) {
  const Lines zaf = {"-o", "unregister", "-s", "zaf"};
  const Lines qsn = {"-o", "unregister", "-s", "qsn"};
  struct Case {
    const char* name;
    std::set<std::string> removed;
    Runs runs;
  };
  // A component that belongs to neither role, such as CorvaneAgentLinux, adds no run. The agent
  // comes first because UnregisterRemovedRoles asks about it first, not because of the order in
  // the set.
  const Case cases[] = {
      {"agent", {"QuillstreamAgent", "CorvaneAgentLinux"}, {zaf}},
      {"storage server", {"StorageServer"}, {qsn}},
      {"both, the agent first", {"StorageServer", "QuillstreamAgent"}, {zaf, qsn}},
      {"neither", {"CorvaneCentralizedManagementServer"}, {}},
  };
  for (const Case& c : cases) {
    Reset();
    UnregisterRemovedRoles([&](const char* component) { return c.removed.count(component) != 0; });
    EXPECT_EQ(ToolRuns(), c.runs) << c.name;
  }

  Reset();
  // Every call now fails with 9. Exactly one zaf and one qsn run in the trace shows both that the
  // second role is still tried and that neither is repeated.
  Standins::SetAnswer("RegisterAgent", {.output = "not registered\n", .status = 9});
  UnregisterRemovedRoles([](const char*) { return true; });
  EXPECT_EQ(ToolRuns(), (Runs{zaf, qsn})) << "a failed unregistration is not retried and stops nothing";
}

}  // namespace
