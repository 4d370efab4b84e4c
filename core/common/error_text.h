// The multi-line, human-readable rendering of an error chain; the labels
// come from the message catalogue and follow the interface language.
#pragma once

#include <string>

#include "core/common/error.h"

namespace Common {

// The first record of `error`: labelled "Error" when `first`, otherwise
// opened by "\n| " and labelled "error".
std::u16string FormatErrorRecord(const Error& error, bool first);
// One parameter line of the first record of `error`.
std::u16string FormatErrorParam(const char* name, const Error& error);
// `text` with "| " after every line feed.
std::u16string IndentErrorLines(const std::u16string& text);
// The whole text of `error` (Error::GetText) in UTF-8, for callers that
// write 8-bit text; "Success" for a success value.
std::string FormatErrorText(const Error& error);

}  // namespace Common
