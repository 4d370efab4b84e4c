/*
 * Joins the module's name and version into DKMS paths and loads the source archive through
 * RunLoggedCommand, where --force lets files of that version already in the tree be overwritten.
 */
#include "linux_install/module_tools/dkms_tree.h"

#include "linux_install/module_tools/logged_command.h"

std::string DkmsModuleDir(const std::string& name, const std::string& version) {
  return "/var/lib/dkms/" + name + "/" + version + "/";
}

std::string DkmsArchivePath(const std::string& name, const std::string& version) {
  return "/usr/lib/Corvane/kernel_modules/" + name + "-" + version + "-all.tar.gz";
}

bool LoadDkmsTarball(const std::string& name, const std::string& version) {
  return RunLoggedCommand({kDkmsProgram, "ldtarball", "--force", "--archive", DkmsArchivePath(name, version)})
      .Succeeded();
}
