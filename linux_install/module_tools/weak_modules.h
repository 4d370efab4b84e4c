// The weak-modules way of installing the snapshot module on Red Hat style
// kernels: a module that DKMS built for another kernel of the same base
// release ("3.10.0-957.el7.x86_64" for "3.10.0-1160.el7.x86_64") is
// registered for the running kernel by the distribution's script
// /sbin/weak-modules, which checks that the module's symbols fit.
#pragma once

#include <sys/utsname.h>

#include <string>
#include <string_view>

inline constexpr char kWeakModulesProgram[] = "/sbin/weak-modules";

// Whether `release` names a Red Hat Enterprise 5, 6 or 7 kernel: it holds
// ".el7.", ".el6." or ".el5".
bool IsRhelKernelRelease(std::string_view release);

// The release up to the first "." after its first "-" ("2.6.32-431" of
// "2.6.32-431.el6.x86_64"); empty when it has no "-", or no "." after it.
std::string KernelReleasePrefix(std::string_view release);

// Registers the module that DKMS built for kernel `entry`: its .ko files
// (in name order) go to "weak-modules --add-modules --verbose" on standard
// input, after /lib/modules/<running release>/weak-updates/ was made. True,
// with the module-built bit of the status word set, when the script's
// answer says a module "is compatible with kernel <running release>".
bool TryWeakModule(const std::string& entry, const std::string& name, const std::string& version,
                   const struct utsname& system);

// Tries every build of the module's DKMS tree (loading the source archive
// first when the tree is missing) whose kernel is a Red Hat one of the
// running kernel's base release, in directory order, until one fits.
bool InstallWeakModules(const std::string& name, const std::string& version);
