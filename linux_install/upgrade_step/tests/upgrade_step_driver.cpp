// Test program: runs the upgrade step once per workflow given, as the
// installer's flow does, unattended or with --screen on a full screen of its
// own, with the real setup log. A Common::Error that leaves the step ends
// the program with 1 and its text on standard error, as in the installer.
//
//   upgrade_step_driver [--screen] WORKFLOW...
#include <newt.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/newt_binding/text_ui_loader.h"
#include "core/common/error_text.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"
#include "linux_install/upgrade_step/upgrade_step.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  bool screen = false;
  std::vector<std::string> workflows;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screen") == 0)
      screen = true;
    else
      workflows.push_back(argv[i]);
  }
  if (workflows.empty()) {
    std::fprintf(stderr, "usage: upgrade_step_driver [--screen] WORKFLOW...\n");
    return 2;
  }
  FILE* log_file = std::fopen(SetupLog::kPath, "a");
  if (log_file != nullptr) SetupLog::Instance().SetFile(log_file);
  if (screen) {
    NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, "/nonexistent/libnewt.so",
                                       "/nonexistent/libslang.so", true);
    newtInit();
    newtCls();
    SetUiActive(true);
  }
  int status = 0;
  try {
    // The flow looks at no result: the step has logged it.
    for (const std::string& workflow : workflows) (void)RunUpgradeTool(workflow);
  } catch (const Common::Error& error) {
    if (IsUiActive()) {
      SetUiActive(false);
      newtFinished();
    }
    std::fprintf(stderr, "%s\n", Common::FormatErrorText(error).c_str());
    status = 1;
  }
  if (IsUiActive()) {
    SetUiActive(false);
    newtFinished();
  }
  return status;
}
