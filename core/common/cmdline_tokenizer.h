// Splits a UTF-16 command line into arguments by shell-like quoting rules.
#pragma once

#include <memory>

#include "core/common/error.h"
#include "core/common/token_enum.h"

namespace Common {

inline constexpr ErrorCode kCommandLineParseFailed = 10;
// Quoting rules: POSIX shell rules (single and double quotes, backslash
// escapes); any other mode value selects Windows rules (double quotes only,
// backslashes special only in a run that ends in a double quote).
inline constexpr int kPosixCommandLine = 1;
inline constexpr int kWindowsCommandLine = 0;

// The arguments of `command_line` (0-terminated; null gives none). Throws
// Common::Error 10 for an unterminated quote or a trailing escape.
std::unique_ptr<TokenEnumerator> TokenizeCommandLine(const char16_t* command_line, int mode);

}  // namespace Common
