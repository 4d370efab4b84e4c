// The snapshot module step: the DKMS way with its install loop, and the
// weak-modules way when that fails.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "linux_install/distribution/distribution.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/kernel_module/dkms_build.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/kernel_module/kernel_module_messages.h"
#include "linux_install/kernel_module/report.h"
#include "linux_install/module_tools/dkms_tree.h"
#include "linux_install/module_tools/loaded_modules.h"
#include "linux_install/module_tools/logged_command.h"
#include "linux_install/module_tools/weak_modules.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/options/options.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/status_word/status_word.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

namespace Messages = KernelModuleMessages;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The "Please wait while installing kernel module..." window over the
// install loop. On success it is hidden (the console line ends with
// "Done"); on any other way out a window on the full screen is taken down
// too, so that no stale window stays under the next ones.
class InstallStatus {
 public:
  InstallStatus() { ShowStatus(50, 3, "", "%s", ConsoleMessage(Messages::kInstallingModule)); }
  ~InstallStatus() {
    if (shown_ && IsUiActive()) HideStatus();
  }
  InstallStatus(const InstallStatus&) = delete;
  InstallStatus& operator=(const InstallStatus&) = delete;
  void Done() {
    HideStatus();
    shown_ = false;
  }

 private:
  bool shown_ = true;
};

bool HasPathEntry(std::string_view path, std::string_view dir) {
  for (size_t start = 0;;) {
    const size_t end = path.find(':', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == dir) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// The child processes find the system tools in /sbin and /usr/sbin even
// when the installer was started without them on its PATH. The change
// stays for the rest of the run; a PATH that has both is left alone, and an
// empty one is not extended (its empty entry would be the current
// directory).
void ExtendSearchPath() {
  const char* path = ::getenv("PATH");
  if (!path || !*path) {
    ::setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);
    return;
  }
  if (HasPathEntry(path, "/sbin") && HasPathEntry(path, "/usr/sbin")) return;
  ::setenv("PATH", (std::string(path) + ":/sbin:/usr/sbin").c_str(), 1);
}

// Whether DKMS holds a build for the running kernel already (loading the
// source archive first when the module's tree is missing); each other
// entry of the tree is logged as skipped.
bool HasPrebuiltModule(const std::string& name, const std::string& version) {
  SetupLog& log = SetupLog::Instance();
  const std::string release = GetKernelRelease();
  if (release.empty()) return false;
  const std::string tree = DkmsModuleDir(name, version);
  if (::access(tree.c_str(), X_OK) != 0 && !LoadDkmsTarball(name, version)) {
    log.Error("Cannot load tarball %s, %s, %s", release.c_str(), name.c_str(), version.c_str());
    return false;
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(tree.c_str()));
  if (!dir) {
    log.Error("Cannot open %s", tree.c_str());
    return false;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (release == entry->d_name) {
      log.Info("Binary voltrap for %s is here", release.c_str());
      return true;
    }
    log.Info("Skip binary voltrap for %s", entry->d_name);
  }
  return false;
}

// gcc with a test compile against the kernel headers, make and perl.
bool HasBuildTools() {
  ShowStatus(50, 7, "", "%s", ConsoleMessage(Messages::kCheckingGcc));
  const char* error = CheckKernelBuildEnvironment();
  HideStatus();
  if (error) {
    ReportProblem(error);
    return false;
  }
  std::optional<std::string> missing = CheckBuildTool("make");
  if (!missing) missing = CheckBuildTool("perl");
  if (missing) {
    // CheckBuildTool has logged it.
    Warn("%s", missing->c_str());
    return false;
  }
  return true;
}

// The dkms-install answer that the module/version is installed already:
// dkms 2 refuses with the first text, dkms 3 skips with the second.
bool SaysAlreadyInstalled(const std::string& output) {
  return Contains(output, "This module/version combo is already installed") ||
         Contains(output, " already installed on kernel ");
}

bool SaysBuildMissing(const std::string& output) {
  return Contains(output, "Could not locate voltrap") ||
         (Contains(output, "Your kernel headers for kernel") && Contains(output, "cannot be found"));
}

bool SaysTreeDamaged(const std::string& output) {
  return Contains(output, "Could not find module source directory") ||
         Contains(output, "DKMS tree does not contain") || Contains(output, "Could not locate dkms.conf file");
}

// The question whether to build the module now; true for "Skip". Unattended
// runs take the default: "Skip" where the distribution rules call building
// hopeless, "Continue" elsewhere.
bool ChoosesToSkipBuild() {
  const bool manual = HasDistributionFlag(LV_MANUAL);
  const std::string text = ConsoleMessage(manual ? Messages::kBuildSeemsImpossible : Messages::kCompileRecommended);
  const std::string second_text = ConsoleMessage(Messages::kCompileLater);
  return AskQuestion(ConsoleMessage(Messages::kMessageTitle), text.c_str(), second_text.c_str(), nullptr,
                     ConsoleMessage(Messages::kContinue), ConsoleMessage(Messages::kSkip), manual);
}

// "dkms install" until it has installed the module or cannot: one
// uninstall after an "already installed" answer, one reload of the source
// archive after a damaged tree, one question (and build) after a missing
// build.
bool InstallThroughDkms(const std::string& name, const std::string& version) {
  InstallStatus status;
  bool uninstalled = false, reloaded = false, asked = false;
  for (;;) {
    (void)UnloadOldVolTrapModules();
    std::vector<std::string> options;
    if (!BuildDkmsOptions(options)) return false;
    const LoggedCommandResult install = RunLoggedCommand(DkmsCommand("install", name, version, options));
    if (!install.started) return false;
    const std::string& output = install.output;

    if (!uninstalled && SaysAlreadyInstalled(output)) {
      if (!RunLoggedCommand(DkmsCommand("uninstall", name, version)).started) return false;
      uninstalled = true;
      continue;
    }
    if (SaysBuildMissing(output)) {
      if (asked) {
        ReportProblem(ConsoleMessage(Messages::kInstallationFailed));
        return false;
      }
      asked = true;
      if (ChoosesToSkipBuild()) continue;
      if (!RunDkmsBuild(name, version)) return false;
      continue;
    }
    if (install.Succeeded()) break;
    if (SaysTreeDamaged(output)) {
      if (reloaded) {
        ReportProblem(ConsoleMessage(Messages::kInstallationFailed));
        return false;
      }
      (void)LoadDkmsTarball(name, version);
      reloaded = true;
      continue;
    }
    if (Contains(output, "Install Completed")) break;
    ReportProblem(ConsoleMessage(Messages::kInstallModuleManually));
    return false;
  }

  SetStatusBits(kStatusModuleBuilt);
  if (HasDistributionFlag(LV_BROKEN_AUTOINSTALL)) {
    SetupLog::Instance().Info("Disabling dkms_autoinstall");
    (void)RunShellCommand({"/sbin/chkconfig", "dkms_autoinstaller", "off"});
  }
  status.Done();
  return true;
}

}  // namespace

std::optional<std::string> CheckBuildTool(const std::string& tool) {
  ShowStatus(50, 7, "", "%s", ConsoleMessage(Messages::kCheckingPackages));
  const char* error = CheckToolInstalled(tool);
  HideStatus();
  if (!error) return std::nullopt;
  SetupLog::Instance().Error("%s", error);
  return std::string(error);
}

bool BuildVolTrapModule(const std::string& name, const std::string& version) {
  ExtendSearchPath();
  // A Virtuozzo container uses the host's module.
  if (!HasDistributionFlag(LV_VIRTUOZZO_LINUX) && HasDistributionFlag(LV_VIRTUOZZO)) {
    SetStatusBits(kStatusModuleBuilt);
    return true;
  }
  if (HasPrebuiltModule(name, version)) {
    SetupLog::Instance().Info("Precompiled %s for %s is found, trying to skip build", name.c_str(), version.c_str());
  } else if (!HasBuildTools()) {
    return false;
  }
  return InstallThroughDkms(name, version);
}

bool InstallVolTrapModule(const std::string& name, const std::string& version) {
  // Also for the probe after the weak-modules way.
  ExtendSearchPath();
  if (g_options.force_weak_voltrap) {
    SetupLog::Instance().Info("Force weak modules specified - use binary voltrap");
  } else {
    if (BuildVolTrapModule(name, version)) return ProbeVolTrapModule(name);
    if (::access(kWeakModulesProgram, X_OK) != 0) return false;
    if (IsUiActive() && !AskKeepvaultDeletion(ConsoleMessage(Messages::kWeakModulesTitle),
                                              ConsoleMessage(Messages::kTryWeakModules), 1, false))
      return false;
  }
  if (!InstallWeakModules(name, version)) return false;
  return ProbeVolTrapModule(name);
}
