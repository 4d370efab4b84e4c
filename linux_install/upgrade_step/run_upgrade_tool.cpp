#include <memory>

#include "linux_install/newt/console_text.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/upgrade_step/upgrade_step.h"

namespace {

constexpr Common::MessageId kUpgradingTitle = 1540;
constexpr Common::MessageId kUpgradingText = 1541;

}  // namespace

Common::Error RunUpgradeTool(const std::string& workflow) {
  SetupLog& log = SetupLog::Instance();
  log.Info("Executing upgrade tool");
  // Unwinding from a tool that cannot be started closes the window too.
  std::unique_ptr<ProgressStatus> progress =
      OpenProgressStatus(ConsoleMessage(kUpgradingTitle), ConsoleMessage(kUpgradingText));
  Common::Error result;
  {
    auto control = std::make_shared<UpgradeToolIpcControl>(progress.get());
    auto tool = std::make_shared<EnterpriseUpgrade::UprageControlImpl>(
        EnterpriseUpgrade::StartParameters{.workflows = {workflow}}, control);
    result = tool->ProcessResult();
  }
  // Error level for both, so that the outcome is in every log.
  if (result.Code() != 0) {
    log.Error("Executing upgrade tool failed");
    ReportError(log, result);
  } else {
    log.Error("Upgrade actions successfully executed");
  }
  CloseProgressStatus(std::move(progress));
  return result;
}
