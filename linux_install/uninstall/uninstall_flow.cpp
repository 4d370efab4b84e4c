#include "linux_install/uninstall/uninstall_flow.h"

#include <newt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/message_catalog.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_rpm/machine_packages.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "linux_install/role_steps/role_steps.h"
#include "linux_install/services/services.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"
#include "linux_install/uninstall/keepvault.h"
#include "linux_install/uninstall/purge_list.h"
#include "schedule/linux/lib/cron_file.h"

namespace {

enum : Common::MessageId {
  kPleaseWait = 1595,
  kUninstallTitle = 1596,
  kKeepvaultQuestion = 1597,
  kKeepvaultDeleted = 1598,
  kKeepvaultNotDeleted = 1599,
  kConfirmation = 1600,
  kCleanUpChoice = 1601,
  kRemoved = 1602,
};

constexpr const char* kAgentComponent = "QuillstreamAgent";
constexpr const char* kStorageServerComponent = "StorageServer";
constexpr const char* kManagementServerComponent = "CorvaneCentralizedManagementServer";
constexpr const char* kAgentLinuxComponent = "CorvaneAgentLinux";

// The Keepvault question comes before the confirmation, so a later cancel
// does not undo a deletion. Unattended, only a clean-up (--purge, which
// names vaults among what it removes) deletes it.
void OfferKeepvaultDeletion() {
  if (!IsKeepvaultPresent()) return;
  bool agreed = IsUiActive()
                    ? AskKeepvaultDeletion(ConsoleMessage(kUninstallTitle),
                                           ConsoleMessage(kKeepvaultQuestion), 0, true)
                    : g_options.purge != 0;
  if (!agreed) return;
  int status = RunShellCommand({kTallowboxTool, "--qkv_delete"});
  ShowMessage(ConsoleMessage(ShellCommandSucceeded(status) ? kKeepvaultDeleted
                                                           : kKeepvaultNotDeleted),
              ConsoleMessage(NewtMessages::kOk));
}

// The clean-up choice: the check box of the confirmation, or --purge
// unattended. Cancelling ends the run with status 0.
bool ConfirmAndChooseCleanUp() {
  if (!IsUiActive()) return g_options.purge != 0;
  newtComponent checkbox = nullptr;
  newtGrid row = CreateCheckboxRow(ConsoleMessage(kCleanUpChoice), GetScreenWidth() * 60 / 80,
                                   g_options.purge != 0, &checkbox);
  bool cancelled = false;
  bool clean_up = false;
  {
    OwnedForm form;
    cancelled = AskDialog(ConsoleMessage(kUninstallTitle), ConsoleMessage(kConfirmation), nullptr,
                          row, ConsoleMessage(NewtMessages::kNext),
                          ConsoleMessage(NewtMessages::kCancel), false, nullptr, form.get());
    clean_up = newtCheckboxGetValue(checkbox) == '*';
  }
  if (cancelled) throw ExitError(0);
  g_options.purge = clean_up ? 1 : 0;
  return clean_up;
}

// Stops the services of the components being removed; whether corvane_rsm
// was among them (it serves the products that stay, and is started again).
bool StopProductServices(const UninstallTarget& target) {
  bool agent = target.HasComponent(kAgentComponent);
  bool storage = target.HasComponent(kStorageServerComponent);
  bool rsm_stopped = storage || agent;
  if (rsm_stopped) StopService(kRsmService);
  if (storage) StopService(kStorageServerService);
  if (target.HasComponent(kManagementServerComponent))
    for (const char* service : kManagementServerServices) StopService(service);
  if (agent) StopService(kZafService);
  if (target.HasComponent(kAgentLinuxComponent)) StopService(kAgentService);
  return rsm_stopped;
}

// The init scripts of the product's services come with its packages and go
// with them. One (a plain file) that no package owns once the last product
// of the brand is gone was left by a package that rpm no longer knew (its
// database lost): it goes too, or the service would be started again with
// the product gone.
void RemoveOrphanedInitScripts() {
  std::vector<const char*> services = {kRsmService, kStorageServerService, kZafService, kAgentService};
  services.insert(services.end(), std::begin(kManagementServerServices), std::end(kManagementServerServices));
  for (const char* service : services) {
    const std::string script = std::string("/etc/init.d/") + service;
    struct stat st {};
    if (::lstat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || AnyPackageOwns(script)) continue;
    if (::unlink(script.c_str()) == 0)
      SetupLog::Instance().Info("Removed %s, which no package owns any more.", script.c_str());
    else
      SetupLog::Instance().Warning("Cannot remove %s: %s", script.c_str(), std::strerror(errno));
  }
}

}  // namespace

void Uninstall(UninstallTarget& target) {
  const std::string brand = NarrowResourceString("brand_name", "");
  const char* home = std::getenv("HOME");

  OfferKeepvaultDeletion();
  bool clean_up = ConfirmAndChooseCleanUp();
  if (clean_up) SetupLog::Instance().Info("Purge mode selected, configuration files will be erased");
  std::vector<std::string> purge = BuildPurgeList(home, clean_up);

  ShowStatus(70, 3, "", "%s", ConsoleMessage(kPleaseWait));
  target.ExcludeSharedPackages();
  const bool agent = target.HasComponent(kAgentComponent);
  if (agent) {
    const std::string post_mount = GetProductFamilyDir() + "/post_mount.py";
    if (::access(post_mount.c_str(), X_OK) == 0) RunShellCommand({post_mount, "--purge"});
  }
  UnregisterRemovedRoles([&](const char* component) { return target.HasComponent(component); });
  bool rsm_stopped = StopProductServices(target);
  if (g_options.dms && agent) {
    const std::string role = GetDmsRoleFileName();
    if (!role.empty() && ::access(role.c_str(), R_OK) == 0) ::unlink(role.c_str());
  }
  target.Remove();
  HideStatus();

  // A directory the scan could not read may belong to a product that
  // stays: then nothing of the brand's is removed.
  std::vector<std::string> remaining;
  bool complete = FindInstalledUninstallDirs(remaining);
  if (remaining.empty() && complete) {
    Scheduler::FlushCronFile("root");
    RemoveOrphanedInitScripts();
    PurgeBrandDirectories(purge, brand);
  } else if (remaining.empty()) {
    SetupLog::Instance().Warning(
        "Not all product directories could be read; the product directories are kept");
  }
  if (rsm_stopped) StartService(kRsmService);
  ShowMessage(ConsoleMessage(kRemoved), ConsoleMessage(NewtMessages::kOk));
}
