// The interface language: an ordered list of language names (the resource
// archive's language directories, "en" standing for its root) that the
// catalogue and string-table lookups try in turn. Modules that cache
// language-dependent data register a hook that runs when the list changes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Common {

// A language-change hook. Hooks run with the language-list lock held, so a
// hook may read the list or register further hooks, but must not wait for
// another thread that needs the language.
using LanguageCallback = void (*)();

// Maps a locale text ("de_DE.UTF-8", "zh_HK") onto a language name; empty
// for null or a text of at most one character.
std::string NormalizeLocaleName(const char* locale);

// Reads the locale of "/etc/i18n" (the text after "LANG=") into `buffer`
// (`size` bytes, NUL-terminated); true when more than one byte was read.
bool ReadSystemLocaleFile(char* buffer, size_t size);
// Copies LANG into `buffer` (`size` bytes, NUL-terminated); false when unset.
bool ReadLangEnvironment(char* buffer, size_t size);
// At most one language: from /etc/i18n, else from LANG; may be an empty name.
std::vector<std::string> GetSystemLanguages();

// A copy of the current language list, never empty.
std::vector<std::string> GetLanguageList();

// Makes the normalised `locale` the whole list and runs the hooks when the
// list changed; false (nothing changed) when it normalises to nothing.
bool SetLanguage(const char* locale);
// SetLanguage, then records the language as the stored one (a failure to
// store is ignored).
bool SetLanguageAndStore(const char* locale);
// Applies the language stored by an earlier run, when there is one.
void ApplyStoredLanguage();

// Registers `hook` and calls it once at once; a hook already registered is
// neither added again nor called.
void RegisterLanguageCallback(LanguageCallback hook);
// Removes every registration of `hook`.
void UnregisterLanguageCallback(LanguageCallback hook);

// Where the stored language lives is decided by a higher library (the
// registry): it installs these two functions. `read` fills `buffer` (`size`
// bytes, NUL-terminated) and answers true when a language is stored;
// `write` stores a language name. Without a store nothing is read or kept.
struct StoredLanguageStore {
  bool (*read)(char* buffer, size_t size) = nullptr;
  void (*write)(const std::string& language) = nullptr;
};
void SetStoredLanguageStore(const StoredLanguageStore& store);

}  // namespace Common
