#include "enterprise/common/strings/strings_errors.h"

namespace Common {

// TODO(catalogue): answer from the message catalogue once the message
// numbers of these texts are fixed in the master table.
const char16_t* StringsMessage(StringsMessageId id) {
  switch (id) {
    case StringsMessageId::kEmptyToken:
      return u"Empty tokens are not allowed.";
    case StringsMessageId::kNoTokens:
      return u"An empty list of tokens was provided to the parser as an argument.";
    case StringsMessageId::kUtf16ToUtf8Failed:
      return u"Failed to convert text from UTF-16 to UTF-8.";
    case StringsMessageId::kUtf8ToUtf16Failed:
      return u"Failed to convert text from UTF-8 to UTF-16.";
  }
  return u"";
}

}  // namespace Common
