// Trimming of white space in 8-bit text. Only bytes below 0x80 count as
// white space, so bytes of UTF-8 sequences are never trimmed.
#pragma once

#include <string>

namespace Common {

void TrimLeft(std::string& text);
void TrimRight(std::string& text);
// A copy without trailing, then leading white space.
std::string TrimWhitespace(const std::string& text);

}  // namespace Common
