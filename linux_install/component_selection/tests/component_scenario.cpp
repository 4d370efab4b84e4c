// The components dialog as a scenario of dialog_driver:
//
//   dialog_driver RESULT components BUNDLE
//
// builds the installer object as an install run does, over the install.xml
// of the driver's resource archive and the packages of the plain ZIP
// BUNDLE, runs the dialog for it and records its answer ("run=0" or
// "run=1") and the NAMEs of the transaction's packages in order
// ("packages=a,b,"); an installer error instead as "error=<description>".
#include <string>

#include "core/linex/tests/linex_test_util.h"
#include "linux_install/component_selection/component_selection_dialog.h"
#include "linux_install/error/error.h"
#include "linux_install/installer/installer.h"
#include "linux_install/newt/tests/dialog_driver.h"
#include "linux_install/options/options.h"

namespace {

using DialogDriver::Record;

std::string Names(const std::vector<Package*>& packages) {
  std::string names;
  for (Package* package : packages) {
    Processor::String name;
    package->GetName(name);
    for (char16_t unit : name.ToU16String()) names += static_cast<char>(unit);
    names += ",";
  }
  return names;
}

void RunComponentsDialog(const DialogDriver::Arguments& args) {
  if (args.size() != 1) {
    Record("error", "expected BUNDLE");
    return;
  }
  // The bundle's packages are extracted into a directory of their own.
  LinexTest::TempDir temp;
  std::string bundle = args[0];
  g_options.tmp_dir = const_cast<char*>(temp.Path().c_str());
  g_options.packages_bundle = bundle.data();
  try {
    Installer installer(false);
    Record("run", ComponentSelectionDialog(installer).Run());
    Record("packages", Names(installer.transaction().Packages()));
  } catch (const Error& error) {
    Record("error", error.Description() ? error.Description() : "");
  }
  g_options.tmp_dir = nullptr;
  g_options.packages_bundle = nullptr;
}

const DialogDriver::ScenarioRegistration kComponents("components", RunComponentsDialog);

}  // namespace
