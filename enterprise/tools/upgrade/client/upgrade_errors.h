// The client's own error records: the status texts of completion messages,
// the location failure, and the "At exit details" record that ends every
// failed run's chain.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace EnterpriseUpgrade {

inline constexpr uint32_t kUpgradeTagHigh = 0x26105B3D;
inline constexpr Common::ErrorModule kControlModule{kUpgradeTagHigh, 0x10000,
                                                    "enterprise/tools/upgrade/client/upgrade_control_impl"};
inline constexpr Common::ErrorModule kBridgeModule{kUpgradeTagHigh, 0x20000,
                                                   "enterprise/tools/upgrade/client/ipc_bridge"};
inline constexpr Common::ErrorModule kToolPathModule{kUpgradeTagHigh, 0x30000,
                                                     "enterprise/tools/upgrade/client/upgrade_tool_path"};

// "At exit details" with the parameters "ExitCode" (the status in decimal)
// and "Stderr" (the tool's standard error, "<none>" when it wrote nothing).
Common::Error MakeExitDetails(const Common::ErrorSite& site, int64_t exit_code, const std::u16string& error_output);

// `chain` with `last` linked in as the cause of its last record; shared
// records of `chain` are copied, never changed. `last` alone when `chain`
// is empty.
Common::Error AppendLastCause(const Common::Error& chain, const Common::Error& last);

}  // namespace EnterpriseUpgrade
