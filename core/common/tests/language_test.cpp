/*
 * Checks how locale names are reduced to language names, and how the process-wide language list
 * works with its change hooks and its store. SetLanguage reduces the name, replaces the list and
 * runs the hooks if the list changed; two installed functions read and write the stored name. List
 * and hooks outlast a test, so the tests that use them start from a language of their own and take
 * their hooks or store out again.
 */
#include "core/common/language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::NormalizeLocaleName;

// The region is dropped unless it selects a separate language: zh_HK, zh_MO and zh_Hant become
// zh_TW, while zh_CN becomes plain zh. An empty result means that the name gives no language.
TEST(LanguageTest, NormalizeLocaleNameTable) {
  struct Case {
    const char* locale;
    const char* language;
  } cases[] = {
      {"de_DE.UTF-8", "de"},   {"zh_HK.UTF-8", "zh_TW"}, {"zh_TW", "zh_TW"},
      {"zh_MO.GB18030", "zh_TW"}, {"zh_Hant_TW", "zh_TW"}, {"zh_CN.UTF-8", "zh"},
      {"en_UK", "en_GB"},      {"en_GB.UTF-8", "en_GB"}, {"en_US.UTF-8", "en"},
      {"pt_BR.UTF-8", "pt_BR"}, {"pt_PT", "pt"},         {"C", ""},
      {"", ""},                {"fr", "fr"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeLocaleName(c.locale), c.language) << c.locale;
  EXPECT_EQ(NormalizeLocaleName(nullptr), "");
}

int g_calls_a = 0;
int g_calls_b = 0;
std::vector<char> g_order;
void HookA() { ++g_calls_a; g_order.push_back('a'); }
void HookB() { ++g_calls_b; g_order.push_back('b'); }
void HookInner() { g_order.push_back('i'); }
void HookOuter() {
  g_order.push_back('o');
  Common::RegisterLanguageCallback(HookInner);
}

TEST(LanguageTest, SetLanguageRunsHooksOnlyOnChange) {
  ASSERT_TRUE(Common::SetLanguage("de"));
  // Cleared so that the 1 below comes from registration itself, which calls a new hook at once.
  g_calls_a = 0;
  Common::RegisterLanguageCallback(HookA);
  Common::RegisterLanguageCallback(HookA);  // already there: not called again
  EXPECT_EQ(g_calls_a, 1);

  EXPECT_TRUE(Common::SetLanguage("de_AT.UTF-8"));  // still "de" alone
  EXPECT_EQ(g_calls_a, 1);

  // A name without a language is refused; list and hooks stay as they were.
  EXPECT_FALSE(Common::SetLanguage("C"));
  EXPECT_FALSE(Common::SetLanguage(nullptr));
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"de"});
  EXPECT_EQ(g_calls_a, 1);

  EXPECT_TRUE(Common::SetLanguage("zh_TW"));  // no fallback behind it
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"zh_TW"});
  EXPECT_EQ(g_calls_a, 2);

  Common::UnregisterLanguageCallback(HookA);
  EXPECT_TRUE(Common::SetLanguage("fr"));
  EXPECT_EQ(g_calls_a, 2);
}

TEST(LanguageTest, HookRegisteredInsideAnotherRunsBeforeIt) {
  Common::SetLanguage("ru");
  g_order.clear();
  Common::RegisterLanguageCallback(HookB);
  Common::RegisterLanguageCallback(HookOuter);  // registers HookInner in its first call
  EXPECT_EQ(std::string(g_order.begin(), g_order.end()), "boi");
  g_order.clear();
  Common::SetLanguage("it");
  // HookOuter joined the list after its first call had returned, so HookInner stands ahead of it.
  // Its second call registers HookInner again, which is already there, so no further "i" appears.
  EXPECT_EQ(std::string(g_order.begin(), g_order.end()), "bio");
  Common::UnregisterLanguageCallback(HookB);
  Common::UnregisterLanguageCallback(HookOuter);
  Common::UnregisterLanguageCallback(HookInner);
}

bool g_stored_ok = true;
const char* g_stored = "pt_BR";
std::string g_written;
bool ReadStored(char* buffer, size_t size) {
  std::string text = g_stored;
  // The size includes the terminator, so a text as long as the buffer is refused: "pt_BR" needs 6
  // bytes.
  if (!g_stored_ok || text.size() >= size) return false;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, buffer);
  return true;
}
void WriteStored(const std::string& language) { g_written = language; }

TEST(LanguageTest, StoredLanguageGoesThroughTheInstalledStore) {
  Common::SetStoredLanguageStore({ReadStored, WriteStored});
  Common::SetLanguage("de");
  Common::ApplyStoredLanguage();
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"pt_BR"});

  g_stored = "zh_Hant_";  // 8 bytes: does not fit the 8-byte buffer
  Common::ApplyStoredLanguage();
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"pt_BR"});

  EXPECT_TRUE(Common::SetLanguageAndStore("es_ES.UTF-8"));
  // The store receives the reduced name, not the locale that was passed in.
  EXPECT_EQ(g_written, "es");
  // Cleared so that the check below can tell that a refused name does not reach the store.
  g_written.clear();
  EXPECT_FALSE(Common::SetLanguageAndStore("C"));
  EXPECT_EQ(g_written, "");
  Common::SetStoredLanguageStore({});
  g_stored = "pt_BR";
}

}  // namespace
