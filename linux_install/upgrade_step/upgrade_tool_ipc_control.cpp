#include <algorithm>
#include <string>

#include "core/common/utf8_codec.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/upgrade_step/upgrade_step.h"

namespace {

void ReportIfFailed(const Common::Error& error) {
  if (error.Code() != 0) ReportError(SetupLog::Instance(), error);
}

// The tool's details as a line of their own. The log is UTF-8: the texts
// come in every language the product speaks.
void LogDetails(const std::u16string& details) {
  std::string text;
  Common::Utf16ToUtf8(details.data(), static_cast<std::ptrdiff_t>(details.size()), text);
  SetupLog::Instance().Info("%s", text.c_str());
}

// The bar's value for `current` of `total` (not 0), at most 100. The
// product is taken in 64 bits: byte counts past 42,949,672 times 100 do not
// fit in 32.
unsigned ProgressPercent(uint32_t current, uint32_t total) {
  const uint64_t percent = uint64_t{current} * 100 / total;
  return static_cast<unsigned>(std::min<uint64_t>(percent, 100));
}

}  // namespace

void UpgradeToolIpcControl::OnCompletion(uint32_t, const Common::Error& error) {
  SetupLog::Instance().Info("Action completion reported");
  ReportIfFailed(error);
}

void UpgradeToolIpcControl::OnActionScheduled(const EnterpriseUpgrade::ActionInfo&) {
  SetupLog::Instance().Info("Action scheduling reported");
}

void UpgradeToolIpcControl::OnActionSkipped(const EnterpriseUpgrade::ActionInfo&, const Common::Error& error) {
  SetupLog::Instance().Warning("Action scheduling skipped");
  ReportIfFailed(error);
}

void UpgradeToolIpcControl::OnActionInInterest(const EnterpriseUpgrade::ActionInfo&, const std::u16string& details) {
  SetupLog::Instance().Info("Action in interest reported");
  LogDetails(details);
}

void UpgradeToolIpcControl::OnActionOutOfInterest(const EnterpriseUpgrade::ActionInfo&, uint32_t,
                                                  const Common::Error& error) {
  SetupLog::Instance().Info("Action out of interest reported");
  ReportIfFailed(error);
}

void UpgradeToolIpcControl::OnProgress(const EnterpriseUpgrade::ActionInfo&, uint32_t current, uint32_t total) {
  if (progress_ != nullptr && total != 0) SetProgressStatus(progress_, ProgressPercent(current, total));
}

void UpgradeToolIpcControl::OnMessage(const EnterpriseUpgrade::ActionInfo&, const std::u16string& details) {
  SetupLog::Instance().Info("Action message reported");
  LogDetails(details);
}

void UpgradeToolIpcControl::OnIssue(const EnterpriseUpgrade::ActionInfo&, const Common::Error& error) {
  SetupLog::Instance().Warning("Action issue repoted");
  ReportIfFailed(error);
}
