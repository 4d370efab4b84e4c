// The package names that the installed products of the brand recorded.
#include <memory>
#include <string>
#include <vector>

#include "core/file/unix/fs_name.h"
#include "core/xml/xml.h"
#include "linux_install/installer/installer.h"
#include "linux_install/paths/paths.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/uninstall_description/uninstall_description.h"

// The installed version decides only whether to look; the directories come from a separate search,
// so records of several products can contribute. The set merges names that more than one of them
// lists.
std::set<std::string> GetInstalledPackagesList(const ProductVersion& installed) {
  std::set<std::string> names;
  if (installed.kind == RZ_NONE) return names;
  std::vector<std::string> dirs;
  FindInstalledUninstallDirs(dirs);
  for (const std::string& dir : dirs) {
    std::unique_ptr<si_file> file = OpenUninstallXmlIn(FsNameToUnicode(dir));
    if (!file) continue;
    std::unique_ptr<XmlTag> root;
    uint32_t line = 0, column = 0;
    // A successful parse that yields no root is treated like a failed one, and the search goes on
    // with the next directory.
    if (!LoadXml(root, *file, line, column) || !root) {
      SetupLog::Instance().Warning("GetInstalledPackagesList: failed to parse uninstall.xml in %s.", dir.c_str());
      continue;
    }
    // A fresh manager for each record keeps these descriptions apart from the packages of the run.
    // Its names are copied out before it goes.
    PackageManager described;
    described.LoadDescriptions(*root);
    for (Package* package : described.Packages()) {
      Processor::String name;
      package->GetName(name);
      std::string utf8;
      name.toUTF8String(utf8);
      names.insert(utf8);
    }
  }
  std::string listed;
  for (const std::string& name : names) listed += name + " ";
  SetupLog::Instance().Info("Already installed packages: <%s>", listed.c_str());
  return names;
}
