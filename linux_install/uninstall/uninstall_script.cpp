/*
 * Composes a three-line bash script and puts it in place in two steps: first the directory with
 * its parents, then the file by an atomic replacement. A failure in either step ends in the same
 * message, made of the script's path and a reason taken from errno or from the returned error.
 */
#include "linux_install/uninstall/uninstall_script.h"

#include <errno.h>

#include <cstring>

#include "core/common/message_catalog.h"
#include "core/file/atomic_file.h"
#include "linux_install/error/error.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/paths/paths.h"
#include "processor/console/console_converter.h"

namespace {

// "Cannot write the uninstall script %s: %s"
constexpr Common::MessageId kCannotWriteScript = 1594;

}  // namespace

void WriteUninstallScript(const std::string& uninstall_dir) {
  const std::string path = uninstall_dir + "/uninstall";
  // "$@" keeps each argument whole, blanks and all.
  const std::string script = "#!/bin/bash\n"
                             "export LD_LIBRARY_PATH=" + GetSystemLibsDir() + ":" +
                             GetProductFamilyDir() + "/Common\n" +
                             uninstall_dir + "/uninstall-bin -u \"$@\"\n";
  if (Processor::MakeDirectoryTree(uninstall_dir.c_str(), 0755) != 0) {
    // Saved at once, because fetching the message text may change errno before strerror gets it.
    int error = errno;
    throw FileError(Common::GetMessageTextW(kCannotWriteScript), path.c_str(),
                    std::strerror(error));
  }
  Common::Error error = ReplaceFileAtomically(path, script.data(), script.size(), 0755);
  if (error.Failed()) {
    std::string reason = ToConsoleString(error.GetText());
    throw FileError(Common::GetMessageTextW(kCannotWriteScript), path.c_str(), reason.c_str());
  }
}
