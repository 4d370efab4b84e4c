// How the install transaction has one package installed or removed: it never
// runs a package tool itself, it hands each package to the method the
// package was created for (rpm for the bundle's .rpm files, yum for the
// distribution's build prerequisites).
#pragma once

#include <string>

#include "linux_install/newt/rpm_progress.h"
#include "linux_install/package/package.h"

class InstallMethod {
 public:
  virtual ~InstallMethod();

  // Installs `package`, reporting to `progress` when there is one; with
  // `no_dependencies` the tool does not check what the package requires.
  // Raises the installer's errors.
  virtual void Install(Package* package, rpmProgress* progress, bool no_dependencies) = 0;
  // Removes `package`; raises the installer's errors.
  virtual void Uninstall(Package* package) = 0;
  // Whether the system already provides the capability `name`.
  virtual bool IsProvided(const std::string& name) = 0;
  // Made ready before the first use.
  virtual void Prepare() = 0;
};
