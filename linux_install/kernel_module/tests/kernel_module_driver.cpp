// Test program: the snapshot module step on a full screen of its own, as
// tbsetup runs it after the install transaction. It binds newt the way
// tbsetup does, opens the screen, takes the distribution rules of the
// bundle given, runs the step for voltrap26 0.7.120 and writes
// "result=<0|1>" to RESULT.
//
//   kernel_module_driver RESULT [BUNDLE]
#include <newt.h>

#include <clocale>
#include <cstdio>

#include "core/newt_binding/text_ui_loader.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/kernel_module/kernel_module.h"
#include "linux_install/options/options.h"
#include "linux_install/ui_state/ui_state.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kernel_module_driver RESULT [BUNDLE]\n");
    return 2;
  }
  if (argc == 3) {
    SetOptionText(g_options.packages_bundle, argv[2]);
    LoadDistributionConfig();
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
