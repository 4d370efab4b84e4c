// Test program: the system checks as the installer runs them, in a process
// of its own (the kernel release comes from the uname shim, the
// distribution from the machine's files).
//
//   system_checks_probe collect RELEASE   prints CollectSystemIssues(RELEASE)
//   system_checks_probe run               RunSystemChecks on the console
//   system_checks_probe --screen run      RunSystemChecks on the full screen
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "linux_install/system_checks/system_checks.h"
#include "tests/support/full_screen.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  int first = 1;
  bool screen = argc > 1 && std::strcmp(argv[1], "--screen") == 0;
  if (screen) ++first;
  if (argc == first + 2 && std::strcmp(argv[first], "collect") == 0) {
    std::fputs(CollectSystemIssues(argv[first + 1]).c_str(), stdout);
    return 0;
  }
  if (argc != first + 1 || std::strcmp(argv[first], "run") != 0) {
    std::fprintf(stderr, "usage: system_checks_probe [--screen] run | collect RELEASE\n");
    return 2;
  }
  if (screen) TestSupport::OpenFullScreen();
  RunSystemChecks();
  if (screen) TestSupport::CloseFullScreen();
  return 0;
}
