/*
 * Finds the installed tool: two string resources name a registry key and value, the value holds a
 * path, and a file lookup turns it into a full path.
 */
#include "core/common/resource/resource.h"
#include "core/include/common/registry/helpers.h"
#include "enterprise/common/file_utils/os_path.h"
#include "enterprise/tools/upgrade/client/upgrade_errors.h"
#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

namespace EnterpriseUpgrade {

std::u16string GetUpgradeToolFullPath() {
  try {
    const std::u16string key = Common::GetStringResource("upgrade_root_regkey");
    const std::u16string name = Common::GetStringResource("upgrade_executable_regvalue");
    std::u16string path;
    const Common::Error read = RegistryReadValue(Common::kHkeyLocalMachine, key.c_str(), name.c_str(), path);
    // Thrown inside the try block so that a failed read gets the same outer error as a failed file
    // lookup.
    if (read.Failed()) throw read;
    return FileUtils::StatFile(path.c_str()).FullPath;
  } catch (const Common::Error& cause) {
    Common::Error error(kToolPathModule.Site("GetUpgradeToolFullPath", __LINE__), kCannotResolveToolLocation,
                        "Cannot resolve upgrade tool location.");
    error.SetCause(cause);
    throw error;
  }
}

}  // namespace EnterpriseUpgrade
