// Test program: one kernel fact or check as this process sees it.
//   kernel_checks_probe release|code|glibc|check-version|build-dir|build-env
//   kernel_checks_probe --skip-prereq-check build-env
//   kernel_checks_probe tool NAME
//   kernel_checks_probe ldd PATTERN PROGRAM
// Prints the answer ("(none)" for no glibc version, "(null)" for a check
// that passed, "FatalError: <text>" for a refused kernel); the setup log
// goes to standard error.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "linux_install/error/error.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

void PrintCheck(const char* error) { std::printf("%s\n", error != nullptr ? error : "(null)"); }

}  // namespace

int main(int argc, char** argv) {
  SetupLog::Instance().SetFile(stderr);
  int first = 1;
  if (argc > first && std::strcmp(argv[first], "--skip-prereq-check") == 0) {
    g_options.skip_prereq_check = 1;
    ++first;
  }
  if (argc <= first) return 2;
  const std::string command = argv[first];
  const int rest = argc - first - 1;
  char** arguments = argv + first + 1;
  if (command == "release") {
    std::printf("%s\n", GetKernelRelease().c_str());
  } else if (command == "code") {
    std::printf("0x%X\n", static_cast<unsigned>(GetKernelVersionCode()));
  } else if (command == "glibc") {
    std::optional<std::string> version = GetGlibcVersion();
    std::printf("%s\n", version ? version->c_str() : "(none)");
  } else if (command == "ldd" && rest == 2) {
    std::printf("%s\n", GetLibraryPathFromLdd(arguments[0], arguments[1]).c_str());
  } else if (command == "check-version") {
    try {
      CheckKernelVersion();
      std::printf("(null)\n");
    } catch (const FatalError& e) {
      std::printf("FatalError: %s\n", e.Description());
    }
  } else if (command == "build-dir") {
    PrintCheck(CheckKernelBuildDir());
  } else if (command == "build-env") {
    PrintCheck(CheckKernelBuildEnvironment());
  } else if (command == "tool" && rest == 1) {
    PrintCheck(CheckToolInstalled(arguments[0]));
  } else {
    return 2;
  }
  return 0;
}
