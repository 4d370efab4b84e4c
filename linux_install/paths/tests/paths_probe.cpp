// Test program: prints the installer's paths as a run would see them.
//   paths_probe [TMP_DIR] [LANGUAGE]
// Lines: brand, system libs, family, DMS role file, a temporary path, then
// (after switching to LANGUAGE when given) the brand again and the
// brand_name row of the new language, then one line per uninstall directory
// and, when the scan missed a product directory, "scan=incomplete".
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/language.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"

int main(int argc, char** argv) {
  if (argc > 1) SetOptionText(g_options.tmp_dir, argv[1]);
  std::printf("brand=%s\n", GetBrandLibDir().c_str());
  std::printf("system_libs=%s\n", GetSystemLibsDir().c_str());
  std::printf("family=%s\n", GetProductFamilyDir().c_str());
  std::printf("dms_role=%s\n", GetDmsRoleFileName().c_str());
  std::printf("temp=%s\n", MakeTempPath("RPMS.XXXXXX").c_str());
  if (argc > 2) {
    Common::SetLanguage(argv[2]);
    std::printf("brand_after=%s\n", GetBrandLibDir().c_str());
    std::printf("row_after=%s\n", NarrowResourceString("brand_name", "(none)").c_str());
  }
  std::vector<std::string> dirs;
  bool complete = FindInstalledUninstallDirs(dirs);
  for (const std::string& dir : dirs) std::printf("uninstall=%s\n", dir.c_str());
  if (!complete) std::printf("scan=incomplete\n");
  return 0;
}
