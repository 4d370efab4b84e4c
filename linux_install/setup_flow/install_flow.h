// The setup run once start-up is done and the machine checked: the
// installer object built from the product description and the package
// bundle, then either the uninstall of the installed product or the
// install in its fixed order (checks, components, registration, the
// package transaction, the snapshot module, services, registration, the
// result screen). One run holds the setup lock throughout; a stop signal
// ends it where that is safe.
#pragma once

#include <memory>

#include "linux_install/setup_flow/startup.h"
#include "linux_install/setup_lock/setup_lock.h"

// Runs from the installer object on; the exit status of a finished
// install. An uninstall ends with ExitError(0); errors pass on to the
// caller's handler. `settings` is released at the normal end.
int RunSetupFlow(SetupLock& lock, std::unique_ptr<SettingsScope>& settings);
