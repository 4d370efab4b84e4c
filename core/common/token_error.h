// The error-record kind that names a token: the message text and one 8-bit
// parameter "token" (for instance the name of a string resource not found).
#pragma once

#include "core/common/error.h"

namespace Common {

extern const ErrorRecordOps kTokenErrorOps;

// A single record of the token kind; code 0 gives the success value.
Error MakeTokenError(const ErrorSite& site, ErrorCode code, const char16_t* text, const char* token);

}  // namespace Common
