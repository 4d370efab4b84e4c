// Catalogue texts of the data-file errors (printf formats for the errors'
// catalogue form).
#pragma once

#include "core/common/message_catalog.h"

inline constexpr Common::MessageId kMessageOpenDirError = 1180;     // "Open temp dir %s error."
inline constexpr Common::MessageId kMessageNotFound = 1181;         // "Data file %s is not found."
inline constexpr Common::MessageId kMessageCreateError = 1182;      // "Create temp file %s error."
inline constexpr Common::MessageId kMessageCopyError = 1183;        // "Copy file error, please check free space ..."
inline constexpr Common::MessageId kMessageReadError = 1184;        // "Read %s error."
inline constexpr Common::MessageId kMessageInvalidContent = 1185;   // "File %s has invalid content."
inline constexpr Common::MessageId kMessageDigestReadError = 1186;  // "%s MD5 calculation error."
inline constexpr Common::MessageId kMessageDigestMismatch = 1187;   // "... MD5 is %s but must be %s."
inline constexpr Common::MessageId kMessageBundleMissing = 1611;     // "The package bundle %s does not exist."
inline constexpr Common::MessageId kMessageNotABundle = 1612;        // "The file %s is not a package bundle."
inline constexpr Common::MessageId kMessageMemberDamaged = 1613;     // "... is damaged: member %s failed its check."
inline constexpr Common::MessageId kMessageArchiveDamaged = 1614;    // "... is damaged: its archive is incomplete ..."
inline constexpr Common::MessageId kMessageMemberTwice = 1615;       // "... is damaged: member %s is stored twice."
inline constexpr Common::MessageId kMessageMemberNotRpm = 1616;      // "... is damaged: member %s is not an RPM package."
inline constexpr Common::MessageId kMessageBundleTooLong = 1617;     // "... is damaged: it is longer than its header says."

#include <string>

// A member name as the messages show it: the bundle decides its bytes, so
// control characters (which could drive the terminal) become "?".
inline std::string PrintableMemberName(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}
