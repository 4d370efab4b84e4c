// The uninstall run: the program that an install leaves in the product's
// uninstall directory removes the product again. In order: an optional
// removal of the older product's Keepvault, a confirmation with the choice
// to remove every trace of the product, the unregistration of the machine,
// the stop of the product's services, the removal of the packages and
// registry entries, and, once no product of the brand remains, the removal
// of the scheduler's crontab lines, of the services' init scripts that no
// package owns any more and of the brand's directories.
#pragma once

// What is being removed: the installed product as its uninstall.xml
// describes it.
class UninstallTarget {
 public:
  virtual ~UninstallTarget() = default;
  // The removal holds the component (the package of that name).
  virtual bool HasComponent(const char* name) const = 0;
  // Checks the dependencies and leaves out the packages that another
  // installed product of the brand still lists.
  virtual void ExcludeSharedPackages() = 0;
  // Removes the packages and the registry entries that no product uses.
  virtual void Remove() = 0;
};

// Runs the whole uninstall; returns when it is done. A cancelled
// confirmation throws ExitError(0); errors of the removal pass on.
void Uninstall(UninstallTarget& target);
