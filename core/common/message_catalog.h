// The message catalogue: every text the system shows is an entry of one
// message set of 4473 numbered messages, looked up in the current language.
// The English texts are built in; a language's catalogue file
// (tbsetup_AgentVarro.msg in its resource directory) replaces them when it
// is accepted. Texts handed out stay valid until exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"

namespace Common {

using MessageId = uint32_t;

inline constexpr uint32_t kMessageCount = 4473;
inline constexpr uint32_t kMessageCheckWord = 4476;
inline constexpr const char* kCatalogMemberName = "tbsetup_AgentVarro.msg";

// Text of a message in the current language: UTF-16, or 8-bit for the
// entries that the message set keeps as bytes (see IsAnsiMessage). The
// first call loads the catalogue of the current language; errno is kept.
// A number outside the message set gives an empty text.
const void* GetMessageText(MessageId id);
inline const char16_t* GetMessageTextW(MessageId id) {
  return static_cast<const char16_t*>(GetMessageText(id));
}
inline const char* GetMessageTextA(MessageId id) {
  return static_cast<const char*>(GetMessageText(id));
}
bool IsAnsiMessage(MessageId id);

// True when `p` points into the catalogue image that is current now; such
// texts live until exit and error records reference them in place.
bool IsCatalogText(const void* p);

// The plural-rule number of the current catalogue's language (entry 2660):
// 1 for English.
int GetIntResource();

// Reads the catalogue of the current language and makes it current; the
// built-in English image when none is found or the file is refused.
void LoadMessageCatalog();
// The catalogue's language-change hook.
void OnLanguageChanged();
// The language whose resource directory holds the catalogue member
// (at most 15 characters); "en" when only the root member, or none, exists.
std::string GetCatalogLanguage();

// Checks a catalogue image: size word equal to `size`, the check word,
// every entry inside the text area and terminated inside the image, UTF-16
// texts 2-aligned. An image that fails is refused (0x4000D).
[[nodiscard]] Error CheckCatalogImage(const void* data, size_t size);

// The resource layer, which sits above this library, supplies the catalogue
// file. `read` looks for `member` in the directories of the language list in
// order, then at the archive root; it stores the member's bytes in `data`
// (when not null) and the directory's language ("en" for the root) in
// `language`, and answers false when no directory holds the member. Without
// a reader only the built-in English texts are used; a reader installed
// after the first lookup takes effect at the next lookup.
struct CatalogResourceReader {
  bool (*read)(const char* member, std::vector<unsigned char>* data,
               std::string* language) = nullptr;
};
void SetCatalogResourceReader(const CatalogResourceReader& reader);

}  // namespace Common
