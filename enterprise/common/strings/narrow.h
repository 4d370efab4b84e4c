// Narrowing of UTF-16 text unit by unit, without character conversion.
#pragma once

namespace Common {

// `*out` receives a new array (released with delete[]) holding the low
// byte of every unit of `text` up to its 0 unit, then a 0 byte; a null
// text gives a null array.
void WideToNarrow(char** out, const char16_t* text);

}  // namespace Common
