// Catalogue texts in the console encoding. A catalogue text is UTF-16 and
// lives at a fixed address for the whole run; dialogs, log lines and printf
// formats need it as 8-bit console text. ToConsoleText converts each text
// once and keeps the result for the rest of the run, keyed by the text's
// address (not its words: a text must neither change nor be freed while
// the run lasts, which catalogue texts never are). Every conversion runs
// under the console converter's lock.
#pragma once

#include <cstddef>
#include <string>

#include "core/common/message_catalog.h"
#include "enterprise/common/strings/narrow.h"

// Width limits of ToConsoleText.
inline constexpr int kWholeText = 0;
inline constexpr int kScreenWidth = -1;
inline constexpr int kScreenWidthLessSix = -2;

// The console form of `text`. With the full screen open and a limit other
// than kWholeText, a text wider than the limit (kScreenWidth, the screen
// width less six, or that many columns) comes back shortened, ending in
// "..." (or as many dots as fit). The result stays valid until exit.
// An empty text, or one that yields no byte, gives "".
const char* ToConsoleText(const char16_t* text, int limit = kWholeText);

// The console form of a text made for one use (a formatted message), which
// the cache must not keep; "" when it yields no byte.
std::string ToConsoleString(const std::u16string& text);

// The length in UTF-16 units of a text as converted; 0 for an empty text or
// one that does not convert.
size_t TextLength(const char16_t* text);

// ToConsoleText of a catalogue message of the current language.
inline const char* ConsoleMessage(Common::MessageId id) {
  return ToConsoleText(Common::GetMessageTextW(id));
}

// The plain low-byte copy of UTF-16 text for package names, paths and
// command lines.
using Common::WideToNarrow;
