// The message catalogue: the built-in English image, language images read
// through the resource layer, and the lookup of a message's text.
#include "core/common/message_catalog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/common/language.h"
#include "core/common/messages/builtin_catalog.h"

namespace Common {

namespace {

constexpr ErrorModule kModule{0x5C1A7E03, 0x2B64A100, "core/common/message_catalog"};
constexpr MessageId kPluralRuleMessage = 2660;
constexpr MessageId kFileCorruptedMessage = 3271;  // "The file is corrupted."
constexpr ErrorCode kFileCorruptedCode = 0x4000D;
constexpr size_t kTableEnd = 8 + 4 * size_t{kMessageCount};
constexpr size_t kMaxLanguageName = 15;

// Texts for numbers outside the message set: empty both as UTF-16 and as
// 8-bit text.
constexpr char16_t kEmptyText[1] = {0};

uint32_t ReadWord(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The image answering lookups now. Lookups read it without a lock; a new
// image is published only after its bytes are in place.
std::atomic<const unsigned char*> g_current{BuiltInCatalog::kImage};
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_exit_handler_registered{false};
std::atomic<bool> g_exiting{false};
// Set when the resource layer installs its reader after the catalogue was
// loaded from the built-in image: the next lookup loads again.
std::atomic<bool> g_reload_pending{false};

using ReadFunction = bool (*)(const char*, std::vector<unsigned char>*, std::string*);
std::atomic<ReadFunction> g_reader{nullptr};

// Language images are kept until exit: texts handed out under one language
// must stay readable after a switch.
std::mutex g_images_mutex;
std::vector<std::unique_ptr<std::vector<unsigned char>>>* g_images = nullptr;

void FreeLoadedImages() {
  g_current.store(BuiltInCatalog::kImage, std::memory_order_release);
  std::lock_guard<std::mutex> lock(g_images_mutex);
  delete g_images;
  g_images = nullptr;
}

void UnregisterAtExit() {
  g_exiting.store(true);
  UnregisterLanguageCallback(&OnLanguageChanged);
}

const void* EntryText(const unsigned char* image, MessageId id) {
  const unsigned char* word = image + 8 + 4 * size_t{id};
  return word + static_cast<int32_t>(ReadWord(word));
}

Error Refused() {
  return Error(kModule.Site("CheckCatalogImage", 60), kFileCorruptedCode,
               static_cast<const char16_t*>(
                   EntryText(g_current.load(std::memory_order_acquire), kFileCorruptedMessage)));
}

}  // namespace

bool IsAnsiMessage(MessageId id) {
  const uint16_t* begin = BuiltInCatalog::kAnsiMessages;
  const uint16_t* end = begin + BuiltInCatalog::kAnsiMessageCount;
  return id < kMessageCount && std::binary_search(begin, end, static_cast<uint16_t>(id));
}

Error CheckCatalogImage(const void* data, size_t size) {
  const auto* image = static_cast<const unsigned char*>(data);
  if (image == nullptr || size < kTableEnd || size > UINT32_MAX) return Refused();
  if (ReadWord(image) != size || ReadWord(image + 4) != kMessageCheckWord) return Refused();
  const bool aligned = reinterpret_cast<uintptr_t>(image) % alignof(char16_t) == 0;
  for (MessageId id = 0; id < kMessageCount; ++id) {
    const size_t word_at = 8 + 4 * size_t{id};
    const int64_t target = static_cast<int64_t>(word_at) +
                           static_cast<int32_t>(ReadWord(image + word_at));
    if (target < static_cast<int64_t>(kTableEnd) || target >= static_cast<int64_t>(size)) {
      return Refused();
    }
    const size_t at = static_cast<size_t>(target);
    if (IsAnsiMessage(id)) {
      if (std::memchr(image + at, 0, size - at) == nullptr) return Refused();
      continue;
    }
    // UTF-16 texts are read in place as char16_t: they must be aligned and
    // hold a zero unit before the end of the image.
    if (!aligned || at % 2 != 0) return Refused();
    size_t p = at;
    while (p + 1 < size && (image[p] != 0 || image[p + 1] != 0)) p += 2;
    if (p + 1 >= size) return Refused();
  }
  return Error();
}

void SetCatalogResourceReader(const CatalogResourceReader& reader) {
  g_reader.store(reader.read);
  if (g_loaded.load(std::memory_order_acquire)) g_reload_pending.store(true);
}

void LoadMessageCatalog() {
  ReadFunction read = g_reader.load();
  auto data = std::make_unique<std::vector<unsigned char>>();
  std::string language;
  if (read == nullptr || !read(kCatalogMemberName, data.get(), &language) ||
      CheckCatalogImage(data->data(), data->size()).Failed()) {
    g_current.store(BuiltInCatalog::kImage, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> lock(g_images_mutex);
  if (g_images == nullptr) {
    g_images = new std::vector<std::unique_ptr<std::vector<unsigned char>>>;
    std::atexit(&FreeLoadedImages);
  }
  const unsigned char* image = data->data();
  g_images->push_back(std::move(data));
  g_current.store(image, std::memory_order_release);
}

void OnLanguageChanged() {
  LoadMessageCatalog();
  g_loaded.store(true, std::memory_order_release);
}

const void* GetMessageText(MessageId id) {
  if (!g_loaded.load(std::memory_order_acquire) && !g_exiting.load()) {
    const int saved_errno = errno;
    // The one place where the catalogue hooks into the interface language:
    // registering runs the hook at once, which loads the catalogue. A call
    // made while that load runs (the resource layer fetches a message before
    // it opens its archive) finds the hook registered and answers from the
    // image current at that moment.
    RegisterLanguageCallback(&OnLanguageChanged);
    if (!g_exit_handler_registered.exchange(true)) std::atexit(&UnregisterAtExit);
    errno = saved_errno;
  } else if (g_reload_pending.load(std::memory_order_relaxed) && g_reload_pending.exchange(false)) {
    const int saved_errno = errno;
    LoadMessageCatalog();
    errno = saved_errno;
  }
  if (id >= kMessageCount) return kEmptyText;
  return EntryText(g_current.load(std::memory_order_acquire), id);
}

bool IsCatalogText(const void* p) {
  const unsigned char* image = g_current.load(std::memory_order_acquire);
  const auto address = reinterpret_cast<uintptr_t>(p);
  const auto start = reinterpret_cast<uintptr_t>(image);
  return address >= start && address - start < ReadWord(image);
}

int GetIntResource() {
  return std::atoi(GetMessageTextA(kPluralRuleMessage));
}

std::string GetCatalogLanguage() {
  ReadFunction read = g_reader.load();
  std::string language;
  if (read == nullptr || !read(kCatalogMemberName, nullptr, &language) || language.empty()) {
    return "en";
  }
  if (language.size() > kMaxLanguageName) language.resize(kMaxLanguageName);
  return language;
}

}  // namespace Common
