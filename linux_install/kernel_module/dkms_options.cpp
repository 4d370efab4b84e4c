// The dkms options that the distribution rules ask for.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "linux_install/distribution/distribution.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/kernel_module/kernel_module_messages.h"
#include "linux_install/kernel_module/report.h"
#include "linux_install/newt/console_text.h"

namespace {

namespace Messages = KernelModuleMessages;

// stat follows symbolic links, so a dangling link counts as missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The running kernel's configuration as /boot keeps it, if it does.
std::string BootConfig(const std::string& release) {
  // The file named after the release wins over the one without a release in its name. An empty
  // release skips straight to the latter.
  if (!release.empty() && Exists("/boot/config-" + release)) return "/boot/config-" + release;
  if (Exists("/boot/vmlinuz.config")) return "/boot/vmlinuz.config";
  return {};
}

// The kernel sources in /lib/modules/<release>/source, with the build
// tree's Module.symvers beside them; empty after a reported problem.
std::string KernelSourceDir(const std::string& release) {
  // The trailing slash makes lstat resolve a symbolic link here, so a "source" link whose target
  // is gone is reported as missing sources. It also lets the link name below be appended directly.
  const std::string source = "/lib/modules/" + release + "/source/";
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) {
    const std::string format =
        std::string(ConsoleMessage(Messages::kNoKernelSources)) + ConsoleMessage(Messages::kKernelSourcesHelp);
    ReportProblem(FormatCatalogueText(format.c_str(), source.c_str()));
    return {};
  }
  const std::string symvers = "/lib/modules/" + release + "/build/Module.symvers";
  if (!Exists(symvers)) {
    ReportProblem(FormatConsoleMessage(Messages::kNoModuleSymvers, symvers.c_str()));
    return {};
  }
  const std::string link = source + "Module.symvers";
  // EEXIST is the normal answer from the second call on, as the install loop and the build each
  // ask for the options anew. Whatever already has that name is kept as it is.
  if (::symlink(symvers.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    ReportProblem(FormatConsoleMessage(Messages::kCannotLinkSymvers, link.c_str(), symvers.c_str()));
    return {};
  }
  return source;
}

}  // namespace

// Appends without clearing, so callers pass a fresh vector for each command. After false it may
// already hold some options and is not to be used.
bool BuildDkmsOptions(std::vector<std::string>& options) {
  if (HasDistributionFlag(LV_CONFIG_FROM_BOOT)) {
    const std::string config = BootConfig(GetKernelRelease());
    // A missing configuration is no error: the option is just left out. The option and its value
    // are separate elements because each becomes one argument of dkms.
    if (!config.empty()) options.insert(options.end(), {"--config", config});
  }
  if (HasDistributionFlag(LV_DKMS_NO_CLEAN_KERNEL)) options.push_back("--no-clean-kernel");
  if (HasDistributionFlag(LV_KERNEL_SRC_IN_SOURCE)) {
    const std::string release = GetKernelRelease();
    // An empty release would turn the path into "/lib/modules//source/", so it is stopped here.
    if (release.empty()) {
      ReportProblem(ConsoleMessage(Messages::kUnameFailed));
      return false;
    }
    const std::string source = KernelSourceDir(release);
    if (source.empty()) return false;
    options.insert(options.end(), {"--kernelsourcedir", source});
  }
  return true;
}
