// The message catalogue: every text the system shows is an entry of one
// message set of 4473 numbered messages, looked up in the current language.
#pragma once

#include <cstdint>
#include <string>

namespace Common {

using MessageId = uint32_t;

inline constexpr uint32_t kMessageCount = 4473;
inline constexpr uint32_t kMessageCheckWord = 4476;

// Text of a message in the current language: UTF-16, or 8-bit for the
// entries that the message set keeps as bytes (see IsAnsiMessage).
const void* GetMessageText(MessageId id);
inline const char16_t* GetMessageTextW(MessageId id) {
  return static_cast<const char16_t*>(GetMessageText(id));
}
bool IsAnsiMessage(MessageId id);

// True when `p` points into the catalogue image that is current now; such
// texts live until exit and error records reference them in place.
bool IsCatalogText(const void* p);

}  // namespace Common
