// Catalogue texts of the errors that the strings module raises.
#pragma once

namespace Common {

enum class StringsMessageId {
  kEmptyToken,
  kNoTokens,
  kUtf16ToUtf8Failed,
  kUtf8ToUtf16Failed,
};

// The text of the message in the current interface language.
const char16_t* StringsMessage(StringsMessageId id);

}  // namespace Common
