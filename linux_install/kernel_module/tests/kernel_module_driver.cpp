// Test program: the snapshot module step on a full screen of its own, as
// tbsetup runs it after the install transaction. It binds newt the way
// tbsetup does, opens the screen, runs the step for voltrap26 0.7.120 and
// writes "result=<0|1>" to RESULT.
//
//   kernel_module_driver RESULT [--bundle=BUNDLE] [--log=FILE] [--clock=FILE]
//
// --bundle takes the distribution rules of that bundle; --log attaches that
// file as the setup log; --clock makes the build read its elapsed
// milliseconds from FILE (a decimal number the test rewrites; 0 while it
// cannot be read).
#include <newt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/newt_binding/text_ui_loader.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/kernel_module/build_pace.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kernel_module_driver RESULT [--bundle=BUNDLE] [--log=FILE] [--clock=FILE]\n");
  return 2;
}

int64_t ReadClock(const std::string& path) {
  std::ifstream in(path);
  int64_t ms = 0;
  return in >> ms ? ms : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) return Usage();
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value = [&](std::string_view option) { return std::string(argument.substr(option.size())); };
    if (argument.starts_with("--bundle=")) {
      SetOptionText(g_options.packages_bundle, value("--bundle=").c_str());
      LoadDistributionConfig();
    } else if (argument.starts_with("--log=")) {
      FILE* log = std::fopen(value("--log=").c_str(), "a");
      if (!log) return 3;
      SetupLog::Instance().SetFile(log);
    } else if (argument.starts_with("--clock=")) {
      SetBuildClock([path = value("--clock=")] { return ReadClock(path); });
    } else {
      return Usage();
    }
  }
  NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, "/nonexistent/libnewt.so",
                                     "/nonexistent/libslang.so", true);
  newtInit();
  newtCls();
  SetUiActive(true);
  const bool result = InstallVolTrapModule("voltrap26", "0.7.120");
  SetUiActive(false);
  newtFinished();

  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 3;
  std::fprintf(out, "result=%d\n", result ? 1 : 0);
  return SafeFclose(out) == 0 ? 0 : 3;
}
