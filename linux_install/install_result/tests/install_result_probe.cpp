// Test program: the result screen of an install on the full screen, with
// the setup log on standard error.
//
//   install_result_probe [--offer]
//
// Every step succeeded; with --offer the screen offers the web console.
#include <clocale>
#include <cstring>

#include "linux_install/install_result/install_result.h"
#include "linux_install/setup_log/setup_log.h"
#include "tests/support/full_screen.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  SetupLog::Instance().SetFile(stderr);
  const bool offer = argc > 1 && std::strcmp(argv[1], "--offer") == 0;
  TestSupport::OpenFullScreen();
  ShowInstallResult({.web_console_offered = offer});
  TestSupport::CloseFullScreen();
  return 0;
}
