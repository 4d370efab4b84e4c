// The one UTF-16 <-> UTF-8 codec of the tree. It lives in the core library
// so that error serialisation can use it; the strings library re-exports it
// with its throwing wrappers (enterprise/common/strings/utf8.h).
#pragma once

#include <cstddef>
#include <string>

namespace Common {

// Replaces `out` with the UTF-8 form of `units` (`length` units, or up to the
// first 0 unit when `length` is -1; a 0 unit always ends the input). A
// surrogate without its partner is written as its own three-byte form, so
// every sequence of units converts. Always true.
bool Utf16ToUtf8(const char16_t* units, std::ptrdiff_t length, std::string& out);

// Replaces `out` with the decoded text of `bytes` (`length` bytes, or up to
// the first 0 byte when `length` is -1; a 0 byte at the start of a sequence
// always ends the input). True exactly when the input was valid shortest-form
// UTF-8 (encoded surrogates are accepted); bad input still yields complete
// output, with U+FFFD in place of what could not be decoded. Overlong forms
// never decode to the character they spell.
bool Utf8ToUtf16(const char* bytes, std::ptrdiff_t length, std::u16string& out);

}  // namespace Common
