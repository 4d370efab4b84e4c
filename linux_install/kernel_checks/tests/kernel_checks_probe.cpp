// Test program: one kernel or library fact as this process sees it.
//   kernel_checks_probe release|code|glibc
//   kernel_checks_probe ldd PATTERN PROGRAM
// Prints the answer on one line ("(none)" for no glibc version); the setup
// log goes to standard error.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/setup_log/setup_log.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  SetupLog::Instance().SetFile(stderr);
  const std::string command = argv[1];
  if (command == "release") {
    std::printf("%s\n", GetKernelRelease().c_str());
  } else if (command == "code") {
    std::printf("0x%X\n", static_cast<unsigned>(GetKernelVersionCode()));
  } else if (command == "glibc") {
    std::optional<std::string> version = GetGlibcVersion();
    std::printf("%s\n", version ? version->c_str() : "(none)");
  } else if (command == "ldd" && argc == 4) {
    std::printf("%s\n", GetLibraryPathFromLdd(argv[2], argv[3]).c_str());
  } else {
    return 2;
  }
  return 0;
}
