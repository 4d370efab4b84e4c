// "dkms build" of the snapshot module behind the "Compiling Kernel Module"
// progress window, for a module that DKMS has no build of for the running
// kernel. Its output goes to the setup log as it arrives.
#pragma once

#include <string>
#include <vector>

// The dkms command line for `action` (install, uninstall, build) of the
// module, with the distribution's extra options.
std::vector<std::string> DkmsCommand(const char* action, const std::string& name, const std::string& version,
                                     const std::vector<std::string>& options = {});

// True when the build succeeded (or DKMS had built it already); false after
// the build-failure text was logged and shown.
bool RunDkmsBuild(const std::string& name, const std::string& version);
