// Catalogue numbers of the texts the dialogs and progress windows show.
#pragma once

#include "core/common/message_catalog.h"

namespace NewtMessages {

inline constexpr Common::MessageId kError = 381;
inline constexpr Common::MessageId kComponentSelection = 1058;
inline constexpr Common::MessageId kSelectComponentsPrompt = 1059;
inline constexpr Common::MessageId kNext = 1060;
inline constexpr Common::MessageId kMessage = 1061;
inline constexpr Common::MessageId kOk = 1062;
inline constexpr Common::MessageId kClose = 1099;
inline constexpr Common::MessageId kExit = 1100;
inline constexpr Common::MessageId kCancel = 1101;
// Both carry U+2382 before the letter a hot key would use.
inline constexpr Common::MessageId kDelete = 1102;
inline constexpr Common::MessageId kDoNotDelete = 1103;
inline constexpr Common::MessageId kName = 1106;
inline constexpr Common::MessageId kSize = 1107;
inline constexpr Common::MessageId kSummary = 1108;
inline constexpr Common::MessageId kPackageProgress = 1109;
inline constexpr Common::MessageId kOverallProgress = 1110;
inline constexpr Common::MessageId kProgressStatus = 1111;
inline constexpr Common::MessageId kSelectFromList = 1112;

}  // namespace NewtMessages
