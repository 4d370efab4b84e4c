// Test program: the rpm checks in a process of their own, so that each run
// detects the distribution afresh from the machine's release files.
//
//   rpm_checks_probe [--screen] utility|database
//
// A FatalError is printed as "fatal: <description>" with status 1.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "linux_install/error/error.h"
#include "linux_install/rpm_checks/rpm_checks.h"
#include "tests/support/full_screen.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  int first = 1;
  bool screen = argc > 1 && std::strcmp(argv[1], "--screen") == 0;
  if (screen) ++first;
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: rpm_checks_probe [--screen] utility|database\n");
    return 2;
  }
  if (screen) TestSupport::OpenFullScreen();
  int status = 0;
  try {
    if (std::strcmp(argv[first], "utility") == 0)
      CheckRpmUtility();
    else
      CheckRpmDatabase();
  } catch (const FatalError& error) {
    status = 1;
    if (screen) TestSupport::CloseFullScreen();
    screen = false;
    std::printf("fatal: %s\n", error.Description() ? error.Description() : "");
  }
  if (screen) TestSupport::CloseFullScreen();
  return status;
}
