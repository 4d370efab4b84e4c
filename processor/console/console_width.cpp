/*
 * Walks a multibyte text one character at a time, adding up terminal columns until the width is
 * passed.
 */
#include <cwchar>
#include <cstring>

#include "processor/console/console_converter.h"

namespace Processor {

int CountCharsInWidth(const char* text, int width) {
  if (text == nullptr || *text == 0 || width < 0) return -1;
  const char* p = text;
  const char* const end = text + std::strlen(text);
  std::mbstate_t state{};
  int columns = 0;
  int count = 0;
  while (p < end) {
    wchar_t character = 0;
    const size_t length = std::mbrtowc(&character, p, static_cast<size_t>(end - p), &state);
    // An invalid or cut-off sequence ends the walk.
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) break;
    p += length;
    const int character_width = wcwidth(character);
    if (character_width <= 0) continue;
    columns += character_width;
    ++count;
    // The character that crosses the limit is already counted: "abcd" with width 2 stops at "c"
    // with count 3 and gives 2.
    if (columns > width) break;
  }
  return count - 1;
}

}  // namespace Processor
