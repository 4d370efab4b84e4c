// The process-wide interface language list and its change hooks.
#include "core/common/language.h"

#include "core/safe_close/safe_close.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "core/common/mutex.h"

namespace Common {
namespace {

constexpr size_t kLocaleBufferSize = 32;
constexpr size_t kStoredLanguageBufferSize = 8;
constexpr const char* kSystemLocaleFile = "/etc/i18n";

struct LocalePrefix {
  const char* prefix;
  const char* language;
};

// Rows are tried in this order; the names are those of the archive's
// language directories.
constexpr LocalePrefix kLocalePrefixes[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

struct LanguageFallback {
  const char* language;
  const char* fallback;
};

constexpr LanguageFallback kFallbacks[] = {
    {"zh_TW", "zh"}, {"es", "es_ES"}, {"pt_BR", "pt"},
};

struct LanguageState {
  Mutex mutex;
  std::vector<std::string> languages;
  std::vector<LanguageCallback> hooks;
  size_t registration_depth = 0;
};

// Installed by the registry library, possibly during static
// initialisation: kept apart so that installing it does not build the list.
std::atomic<bool (*)(char*, size_t)> g_store_read{nullptr};
std::atomic<void (*)(const std::string&)> g_store_write{nullptr};

void AppendUnique(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::vector<std::string> InitialLanguages() {
  std::vector<std::string> system = GetSystemLanguages();
  std::vector<std::string> names;
  if (!system.empty() && !system.front().empty())
    names.push_back(system.front());
  else
    names.push_back("en");
  std::vector<std::string> list;
  for (const std::string& name : names) {
    AppendUnique(list, name);
    for (const LanguageFallback& row : kFallbacks)
      if (name == row.language) AppendUnique(list, row.fallback);
  }
  return list;
}

// The state is never destroyed: hooks unregister themselves from exit
// handlers that may run after static objects are gone.
LanguageState& State() {
  static LanguageState* state = [] {
    auto* s = new LanguageState;
    s->languages = InitialLanguages();
    return s;
  }();
  return *state;
}

// Removes surrounding quotes (LANG="de_DE.UTF-8") and everything from the
// first line end on, so that only the locale itself remains.
void CleanLocaleText(char* text) {
  char* end = text + std::strcspn(text, "\r\n");
  *end = '\0';
  if (text[0] == '"' || text[0] == '\'') {
    char quote = text[0];
    char* close = std::strchr(text + 1, quote);
    size_t length = close ? static_cast<size_t>(close - (text + 1)) : std::strlen(text + 1);
    std::memmove(text, text + 1, length);
    text[length] = '\0';
  }
}

}  // namespace

std::string NormalizeLocaleName(const char* locale) {
  if (locale == nullptr) return std::string();
  size_t length = std::strlen(locale);
  if (length <= 1) return std::string();
  for (const LocalePrefix& row : kLocalePrefixes)
    if (std::strncmp(locale, row.prefix, std::strlen(row.prefix)) == 0) return row.language;
  return std::string(locale, 2);
}

bool ReadSystemLocaleFile(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  int fd;
  do {
    fd = ::open(kSystemLocaleFile, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = false;
  // The file holds "LANG=<locale>"; the locale starts after those 5 bytes.
  if (::lseek(fd, 5, SEEK_SET) == 5) {
    ssize_t got;
    do {
      got = ::read(fd, buffer, size - 1);
    } while (got < 0 && errno == EINTR);
    if (got > 1) {
      buffer[got] = '\0';
      CleanLocaleText(buffer);
      ok = buffer[0] != '\0';
    }
  }
  SafeClose(fd);
  return ok;
}

bool ReadLangEnvironment(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const char* lang = std::getenv("LANG");
  if (lang == nullptr) return false;
  size_t length = std::min(std::strlen(lang), size - 1);
  std::memcpy(buffer, lang, length);
  buffer[length] = '\0';
  CleanLocaleText(buffer);
  return true;
}

std::vector<std::string> GetSystemLanguages() {
  char buffer[kLocaleBufferSize];
  if (ReadSystemLocaleFile(buffer, sizeof buffer) || ReadLangEnvironment(buffer, sizeof buffer))
    return {NormalizeLocaleName(buffer)};
  return {};
}

std::vector<std::string> GetLanguageList() {
  LanguageState& state = State();
  ScopedLock<Mutex> lock(state.mutex);
  return state.languages;
}

bool SetLanguage(const char* locale) {
  std::string name = NormalizeLocaleName(locale);
  if (name.empty()) return false;
  LanguageState& state = State();
  ScopedLock<Mutex> lock(state.mutex);
  if (state.languages.size() == 1 && state.languages.front() == name) return true;
  state.languages.assign(1, name);
  // A hook may register or unregister hooks: walk a copy.
  std::vector<LanguageCallback> hooks = state.hooks;
  for (LanguageCallback hook : hooks) hook();
  return true;
}

bool SetLanguageAndStore(const char* locale) {
  if (!SetLanguage(locale)) return false;
  void (*write)(const std::string&) = g_store_write.load();
  if (write != nullptr) write(NormalizeLocaleName(locale));
  return true;
}

void ApplyStoredLanguage() {
  bool (*read)(char*, size_t) = g_store_read.load();
  if (read == nullptr) return;
  char buffer[kStoredLanguageBufferSize];
  if (read(buffer, sizeof buffer)) SetLanguage(buffer);
}

void RegisterLanguageCallback(LanguageCallback hook) {
  if (hook == nullptr) return;
  LanguageState& state = State();
  ScopedLock<Mutex> lock(state.mutex);
  if (std::find(state.hooks.begin(), state.hooks.end(), hook) != state.hooks.end()) return;
  // A hook registered from inside another hook's first call goes before
  // that outer hook: the inner module is refreshed first on a change.
  size_t position = state.hooks.size() - std::min(state.registration_depth, state.hooks.size());
  state.hooks.insert(state.hooks.begin() + static_cast<std::ptrdiff_t>(position), hook);
  struct DepthGuard {
    size_t& depth;
    explicit DepthGuard(size_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(state.registration_depth);
  hook();
}

void UnregisterLanguageCallback(LanguageCallback hook) {
  LanguageState& state = State();
  ScopedLock<Mutex> lock(state.mutex);
  state.hooks.erase(std::remove(state.hooks.begin(), state.hooks.end(), hook), state.hooks.end());
}

void SetStoredLanguageStore(const StoredLanguageStore& store) {
  g_store_read.store(store.read);
  g_store_write.store(store.write);
}

}  // namespace Common
