// The installer's upgrade step: after the packages are installed and before
// the services start, the product's upgrade tool runs once per installed
// server role, behind the progress window "Upgrading" (a line on standard
// output when unattended), with the tool's reports copied into the setup
// log.
#pragma once

#include <string>

#include "core/common/error.h"
#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

class ProgressStatus;

// The role's workflows, in the order the flow runs them.
inline constexpr const char* kAgentWorkflow = "zaf";
inline constexpr const char* kManagementServerWorkflow = "qms";
inline constexpr const char* kStorageNodeWorkflow = "qsn";
inline constexpr const char* kRemovableStorageWorkflow = "qrsm";

// Runs the tool with the one workflow and waits for it; the outcome is
// logged and returned (empty on success). A tool that cannot be found or
// started is thrown as the client's Common::Error.
[[nodiscard]] Common::Error RunUpgradeTool(const std::string& workflow);

// Moves the progress bar and writes the tool's reports into the setup log.
// It is called on the reader thread of the tool's output while the main
// thread waits for the tool, and touches nothing else.
class UpgradeToolIpcControl : public EnterpriseUpgrade::IpcControl {
 public:
  // `progress` (none without the full screen) outlives the tool's run.
  explicit UpgradeToolIpcControl(ProgressStatus* progress) : progress_(progress) {}

  void OnCompletion(uint32_t status, const Common::Error& error) override;
  void OnActionScheduled(const EnterpriseUpgrade::ActionInfo& action) override;
  void OnActionSkipped(const EnterpriseUpgrade::ActionInfo& action, const Common::Error& error) override;
  void OnActionInInterest(const EnterpriseUpgrade::ActionInfo& action, const std::u16string& details) override;
  void OnActionOutOfInterest(const EnterpriseUpgrade::ActionInfo& action, uint32_t status,
                             const Common::Error& error) override;
  void OnProgress(const EnterpriseUpgrade::ActionInfo& action, uint32_t current, uint32_t total) override;
  void OnMessage(const EnterpriseUpgrade::ActionInfo& action, const std::u16string& details) override;
  void OnIssue(const EnterpriseUpgrade::ActionInfo& action, const Common::Error& error) override;

 private:
  ProgressStatus* progress_;
};
