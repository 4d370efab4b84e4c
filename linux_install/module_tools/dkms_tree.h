// Where DKMS keeps the snapshot module, and loading its source archive
// there. The module is "voltrap" (2.4 kernels) or "voltrap26" (2.6 and
// later); its version is the snapshot package's ("0.7.120").
//
//   /var/lib/dkms/<name>/<version>/                      the module's tree
//   /var/lib/dkms/<name>/<version>/<release>/<machine>/module   one build
//   /usr/lib/Corvane/kernel_modules/<name>-<version>-all.tar.gz  the archive
#pragma once

#include <string>

inline constexpr char kDkmsProgram[] = "/usr/sbin/dkms";

// "/var/lib/dkms/<name>/<version>/", with the final slash.
std::string DkmsModuleDir(const std::string& name, const std::string& version);

// The source archive that the snapshot package installs.
std::string DkmsArchivePath(const std::string& name, const std::string& version);

// "dkms ldtarball --force --archive <archive>", logged with its output;
// true when it exits with 0.
bool LoadDkmsTarball(const std::string& name, const std::string& version);
