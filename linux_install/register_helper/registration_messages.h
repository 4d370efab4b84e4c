// Catalogue numbers of the texts the registration shows (the button labels
// it shares with every dialog are in NewtMessages).
#pragma once

#include "core/common/message_catalog.h"

namespace RegistrationMessages {

// Printed on the console after a successful run, when no UI is active.
inline constexpr Common::MessageId kSuccess = 385;
// The header for the exit codes that have none of their own, 1 and 4 among them.
inline constexpr Common::MessageId kFailedHeader = 1075;
// For exit code 2, formatted with two text arguments that both hold the port.
inline constexpr Common::MessageId kServiceUnreachableHeader = 1076;
// For exit codes 3 and 5, formatted with one text argument, the server address.
inline constexpr Common::MessageId kServerUnreachableHeader = 1077;
inline constexpr Common::MessageId kCredentialsDetails = 1078;
inline constexpr Common::MessageId kCountdownPattern = 1079;
inline constexpr Common::MessageId kConnectFailedPattern = 1080;
inline constexpr Common::MessageId kCredentialsIncorrect = 1118;
inline constexpr Common::MessageId kCannotConnect = 1119;
// Used directly as a format with the error code as an int, so its text must keep a matching
// conversion.
inline constexpr Common::MessageId kUnexpectedError = 1120;
inline constexpr Common::MessageId kLoginLabel = 1126;
inline constexpr Common::MessageId kPasswordLabel = 1127;
inline constexpr Common::MessageId kProductTitle = 1128;
inline constexpr Common::MessageId kAccountPrompt = 1129;
// Also starts the console line that the progress dots follow.
inline constexpr Common::MessageId kRegisteringTitle = 1501;
inline constexpr Common::MessageId kRegisteringText = 1502;
inline constexpr Common::MessageId kRegisterPrompt = 1503;
inline constexpr Common::MessageId kShowInfo = 1504;
inline constexpr Common::MessageId kRegisterNow = 1505;
inline constexpr Common::MessageId kInfoTitle = 1506;
inline constexpr Common::MessageId kInfoText = 1507;
inline constexpr Common::MessageId kLinkLabel = 1508;
inline constexpr Common::MessageId kCodeLabel = 1509;
inline constexpr Common::MessageId kBrowserFailed = 1510;

}  // namespace RegistrationMessages
