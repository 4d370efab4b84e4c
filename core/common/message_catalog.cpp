// Placeholder catalogue until the generated built-in image lands.
#include "core/common/message_catalog.h"

namespace Common {

const void* GetMessageText(MessageId id) {
  static const char16_t kEmpty[] = u"";
  static const char16_t kSuccess[] = u"Success";
  return id == 385 ? kSuccess : kEmpty;
}

bool IsAnsiMessage(MessageId) { return false; }

bool IsCatalogText(const void*) { return false; }

}  // namespace Common
