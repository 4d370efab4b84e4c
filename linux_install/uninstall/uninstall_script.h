// The script `uninstall` in the product's uninstall directory: it starts the
// installer copy beside it (uninstall-bin) in uninstall mode, with the
// product's private libraries on the library path and its own arguments
// passed on, so "uninstall --auto --purge" is an unattended clean-up.
#pragma once

#include <string>

// Writes `uninstall_dir`/uninstall (mode 0755), creating the directory
// (0755, with its parents) when it is missing. The file is replaced whole or
// not at all; a failure is a FileError naming it.
void WriteUninstallScript(const std::string& uninstall_dir);
