// Making the snapshot module VolTrap usable in the running kernel, once,
// after the install transaction has put the module's DKMS archive on disk
// (/usr/lib/Corvane/kernel_modules). The DKMS way loads the archive into
// the DKMS tree, takes any old module out of the kernel and runs "dkms
// install", building the module first (with a progress window) when DKMS
// has no build for this kernel; the weak-modules way registers a module
// built for another kernel of the same Red Hat base release. Every command
// and its output go to the setup log; problems are shown with Warn and
// reported through the results, nothing is thrown.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The whole step. `name` is "voltrap26" for the snapshot package
// voltrap26_modules and "voltrap" otherwise; `version` is the package's.
// The DKMS way first (unless --force-weak-voltrap), then, when it fails
// and /sbin/weak-modules is there, the weak-modules way (on the full screen
// only after the user agreed). Sets the module-built bit of the status word
// when a module was built or installed; true when modprobe then finds it.
bool InstallVolTrapModule(const std::string& name, const std::string& version);

// The DKMS way; true when the module is installed for the running kernel
// (or when the run is in a Virtuozzo container, which builds nothing).
bool BuildVolTrapModule(const std::string& name, const std::string& version);

// Appends the extra dkms options that the distribution asks for: the
// kernel configuration from /boot, no cleaning of the kernel tree, and the
// kernel sources under /lib/modules/<release>/source (whose
// Module.symvers link to the build tree's is made here). False, with the
// problem logged and shown, when the sources are not as they must be.
bool BuildDkmsOptions(std::vector<std::string>& options);

// Whether `tool` (make, perl) is installed, behind a status window; the
// text that says it is not (also logged), or none.
std::optional<std::string> CheckBuildTool(const std::string& tool);
