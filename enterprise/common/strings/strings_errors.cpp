#include "enterprise/common/strings/strings_errors.h"

#include "core/common/message_catalog.h"

namespace Common {

const char16_t* StringsMessage(StringsMessageId id) {
  switch (id) {
    case StringsMessageId::kEmptyToken:
      return GetMessageTextW(1003);  // "Empty tokens are not allowed."
    case StringsMessageId::kNoTokens:
      return GetMessageTextW(1004);  // "An empty list of tokens was provided ..."
    case StringsMessageId::kUtf16ToUtf8Failed:
      return GetMessageTextW(1001);  // "Failed to convert text from UTF-16 to UTF-8."
    case StringsMessageId::kUtf8ToUtf16Failed:
      return GetMessageTextW(1002);  // "Failed to convert text from UTF-8 to UTF-16."
  }
  return u"";
}

}  // namespace Common
