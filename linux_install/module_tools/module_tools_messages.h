// Catalogue numbers of the texts the module tools show.
#pragma once

#include "core/common/message_catalog.h"

namespace ModuleToolsMessages {

inline constexpr Common::MessageId kInstallingViaWeakModules = 1066;
inline constexpr Common::MessageId kInstalledViaWeakModules = 1434;

}  // namespace ModuleToolsMessages
