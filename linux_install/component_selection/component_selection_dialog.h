// The components dialog of an interactive install: a scrolling list of
// check boxes, one per component of install.xml that is not a base feature,
// under a prompt and above "Next >" and "Cancel". F12 (or F1) shows the
// description of the highlighted component. "Next >" with at least one box
// checked adds the checked components' package sets to the install
// transaction; with none checked it asks for a choice and the dialog stays.
//
//   if (ComponentSelectionDialog(*installer).Run() == 1) ... the user cancelled
#pragma once

#include "linux_install/install_transaction/install_transaction.h"
#include "linux_install/installer/installer.h"
#include "linux_install/package_set_manager/package_set_manager.h"
#include "linux_install/product_detection/product_detection.h"

class ComponentSelectionDialog {
 public:
  // The components come from `sets`, the checked ones go into
  // `transaction`; `versions` decides which components may start checked.
  // All three outlive the dialog.
  ComponentSelectionDialog(const PackageSetManager& sets, InstallTransaction& transaction,
                           const ProductVersionInfo& versions)
      : sets_(sets), transaction_(transaction), versions_(versions) {}
  // The installer's components, transaction and versions.
  explicit ComponentSelectionDialog(const Installer& installer)
      : ComponentSelectionDialog(installer.packageSets(), installer.transaction(), installer.versions()) {}

  // Shows the dialog on the full screen until the user decides: 0 when the
  // checked components' sets were added to the transaction, 1 when the user
  // cancelled (nothing was added). The window is gone either way.
  int Run();

 private:
  const PackageSetManager& sets_;
  InstallTransaction& transaction_;
  const ProductVersionInfo& versions_;
};
