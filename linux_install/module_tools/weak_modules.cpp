/*
 * Finds a finished build of the module for a sibling kernel and has the distribution's script link
 * it to the running one, so nothing is compiled here. InstallWeakModules walks the DKMS directory,
 * filters its entries with the two release-name helpers and passes the survivors to TryWeakModule
 * until one is accepted. The script's printed answer decides success, which is also recorded in
 * the status word.
 */
#include "linux_install/module_tools/weak_modules.h"

#include <dirent.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "linux_install/module_tools/dkms_tree.h"
#include "linux_install/module_tools/logged_command.h"
#include "linux_install/module_tools/module_tools_messages.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/status_word/status_word.h"
#include "linux_install/ui_state/ui_state.h"
#include "processor/console/console_converter.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed opendir needs no special case.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The paths that match `pattern`, sorted as the shell would list them.
std::string GlobLines(const std::string& pattern) {
  glob_t found{};
  std::string lines;
  // With no flags, glob reports a pattern without matches as an error, so the result is then empty
  // and not the pattern itself.
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) lines += std::string(found.gl_pathv[i]) + "\n";
  }
  ::globfree(&found);
  return lines;
}

}  // namespace

bool IsRhelKernelRelease(std::string_view release) {
  // ".el5" is matched without a closing dot because such a release may end there or run on, as in
  // "2.6.18-128.el5xen".
  return release.find(".el7.") != std::string_view::npos || release.find(".el6.") != std::string_view::npos ||
         release.find(".el5") != std::string_view::npos;
}

std::string KernelReleasePrefix(std::string_view release) {
  const size_t dash = release.find('-');
  if (dash == std::string_view::npos) return {};
  // Starting at the dash skips the dots of the version: in "3.10.0-1160.el7.x86_64" the dash is at
  // 6 and the dot found at 11, which leaves "3.10.0-1160".
  const size_t dot = release.find('.', dash);
  if (dot == std::string_view::npos) return {};
  return std::string(release.substr(0, dot));
}

bool TryWeakModule(const std::string& entry, const std::string& name, const std::string& version,
                   const struct utsname& system) {
  // Nothing is put between the directory and `entry`, so DkmsModuleDir has to return a path that
  // ends in a slash.
  const std::string build = DkmsModuleDir(name, version) + entry + "/" + system.machine + "/module";
  // An entry with no build for this machine type is passed over without a log line.
  if (::access(build.c_str(), X_OK) != 0) return false;
  const std::string weak_updates = std::string("/lib/modules/") + system.release + "/weak-updates/";
  (void)Processor::MakeDirectoryTree(weak_updates.c_str(), 0755);

  LoggedCommandResult run =
      RunLoggedCommand({kWeakModulesProgram, "--add-modules", "--verbose"}, GlobLines(build + "/*.ko"));
  // The verdict is read from the output text; the release must follow the phrase directly.
  if (run.output.find(std::string("is compatible with kernel ") + system.release) != std::string::npos) {
    SetStatusBits(kStatusModuleBuilt);
    return true;
  }
  SetupLog::Instance().Error("Module from kernel %s is not compatible with %s", entry.c_str(), system.release);
  return false;
}

bool InstallWeakModules(const std::string& name, const std::string& version) {
  SetupLog& log = SetupLog::Instance();
  log.Info("Installing Kernel Modules via Weak-Modules");
  if (!IsUiActive())
    std::fprintf(stderr, "%s\n", ConsoleMessage(ModuleToolsMessages::kInstallingViaWeakModules));

  struct utsname system;
  if (::uname(&system) != 0) {
    log.Error("Uname failed. Cannot continue.");
    return false;
  }
  const std::string tree = DkmsModuleDir(name, version);
  // The result is ignored because the opendir below decides whether there is a tree to walk.
  if (::access(tree.c_str(), X_OK) != 0) (void)LoadDkmsTarball(name, version);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(tree.c_str()));
  if (!dir) {
    log.Error("Cannot open %s", tree.c_str());
    return false;
  }
  const std::string running_prefix = KernelReleasePrefix(system.release);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string kernel = entry->d_name;
    // This also drops "." and "..". When the running kernel is not a Red Hat one, every entry is
    // skipped and the answer is false.
    if (!IsRhelKernelRelease(system.release) || !IsRhelKernelRelease(kernel)) continue;
    const std::string prefix = KernelReleasePrefix(kernel);
    // The empty check keeps two names without a base from passing as equal.
    if (prefix.empty() || prefix != running_prefix) continue;
    if (!TryWeakModule(kernel, name, version, system)) continue;
    log.Info("Successfully installed kernel modules via Weak-Modules.");
    if (!IsUiActive())
      std::fprintf(stderr, "%s\n", ConsoleMessage(ModuleToolsMessages::kInstalledViaWeakModules));
    return true;
  }
  return false;
}
