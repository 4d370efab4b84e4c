/*
 * Extracts the bundle's kernel list, reads it into memory and gives the same lines to the printing
 * option and to the prerequisites check. The check compares them with the running release and
 * rewrites two global options, so it has to run before the code that acts on those options. A list
 * that cannot be extracted becomes an empty vector, which leaves the options as they were.
 */
#include "linux_install/module_tools/prebuilt_kernels.h"

#include <cstdio>
#include <fstream>

#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "linux_install/paths/private_temp_dir.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

constexpr char kKernelList[] = "voltrap26_modules.lst";

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::vector<std::string> GetBinaryVolTrapKernels() {
  PrivateTempDir dir("voltrap26_modules.XXXXXX");
  if (dir.Path().empty()) {
    SetupLog::Instance().Error("Failed to create a temporary directory under %s", GetTempDir().c_str());
    return {};
  }
  try {
    ExtractedDataFile list = ExtractDataFile(dir.Path(), kKernelList);
    // The lines are copied into the returned vector before the extracted file and its directory go
    // out of scope.
    return ReadLines(list.Path());
  } catch (const FatalError& error) {
    SetupLog::Instance().Error("%s", error.Description() ? error.Description() : "Fatal error");
  }
  return {};
}

int PrintBinaryVolTrapKernels() {
  for (const std::string& release : GetBinaryVolTrapKernels()) std::printf("%s\n", release.c_str());
  return 0;
}

void CheckPrebuiltVolTrapModule() {
  // With the skip option already on, there is still work when force_weak_voltrap is set, because a
  // match has to clear it.
  if (g_options.uninstall || (g_options.skip_prereq_check && !g_options.force_weak_voltrap)) return;
  SetupLog& log = SetupLog::Instance();
  const std::string release = GetKernelRelease();
  for (const std::string& kernel : GetBinaryVolTrapKernels()) {
    if (kernel != release) continue;
    if (!g_options.skip_prereq_check) {
      log.Info("Binary voltrap found for kernel %s. Skipping prerequisites check.", kernel.c_str());
      g_options.skip_prereq_check = 1;
    }
    // Not an "else": with force set and skip clear, both messages are logged. A repeated release
    // in the list logs nothing more, since by then skip is 1 and force is 0.
    if (g_options.force_weak_voltrap) {
      log.Info("Binary voltrap found for kernel %s. Skipping prerequisites check, resetting force_weak_voltrap",
               kernel.c_str());
      g_options.force_weak_voltrap = 0;
      g_options.skip_prereq_check = 1;
    }
  }
}
