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
