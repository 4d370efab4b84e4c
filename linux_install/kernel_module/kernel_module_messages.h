// Catalogue numbers of the texts the snapshot module's installation shows.
#pragma once

#include "core/common/message_catalog.h"

namespace KernelModuleMessages {

// These constants are bare numbers and the texts are looked up at run time, so a wrong number
// shows another message without any compile error. The formatting functions are variadic: a text
// with "%s" needs its C strings in the order noted beside it.
inline constexpr Common::MessageId kMessageTitle = 1061;
inline constexpr Common::MessageId kNoKernelSources = 1063;  // "%s": the missing directory
inline constexpr Common::MessageId kWeakModulesTitle = 1066;
inline constexpr Common::MessageId kContinue = 1104;
inline constexpr Common::MessageId kSkip = 1105;
inline constexpr Common::MessageId kCompileLater = 1130;
inline constexpr Common::MessageId kKernelSourcesHelp = 1188;
inline constexpr Common::MessageId kCheckingPackages = 1420;
inline constexpr Common::MessageId kInstallingModule = 1421;
inline constexpr Common::MessageId kCheckingGcc = 1422;
inline constexpr Common::MessageId kTryWeakModules = 1423;
inline constexpr Common::MessageId kInstallModuleManually = 1424;
inline constexpr Common::MessageId kBuildSeemsImpossible = 1425;
inline constexpr Common::MessageId kCompileRecommended = 1426;
inline constexpr Common::MessageId kCompilingTitle = 1427;
inline constexpr Common::MessageId kCompilingText = 1428;
// With voltrap26 and 0.7.120 the text names '/var/lib/dkms/voltrap26/0.7.120/build/make.log', so
// swapped arguments would point the user to the wrong path.
inline constexpr Common::MessageId kBuildFailed = 1429;         // "%s" "%s": name, version
inline constexpr Common::MessageId kInstallationFailed = 1430;
inline constexpr Common::MessageId kUnameFailed = 1431;
inline constexpr Common::MessageId kNoModuleSymvers = 1432;     // "%s": the file
// The link comes first: "Can't make <link> symlink to <target>".
inline constexpr Common::MessageId kCannotLinkSymvers = 1433;   // "%s" "%s": link, target

}  // namespace KernelModuleMessages
