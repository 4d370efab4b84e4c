// What an install leaves in the product's uninstall directory so that the
// product can be removed without the installer package: the RPM
// configuration files, the distribution rules, the private option and
// text-interface libraries, the installer copy that runs the removal, the
// script that starts it, and the uninstall description. The transaction
// installs them with the packages and records each in uninstall.xml, so the
// removal takes them away again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "linux_install/custom_files/custom_file.h"

// The nine files of `dir`, in the order they are installed: rpmrc, macros,
// def_config, libpopt.so, libslang.so, libnewt.so (resource copies),
// uninstall-bin (a copy of `program`, the running installer), then
// uninstall and uninstall.xml, which the flow writes itself after the
// transaction and which are listed only to be recorded and removed.
std::vector<std::unique_ptr<CustomFile>> MakeUninstallFiles(const std::u16string& dir,
                                                            const std::string& program);
